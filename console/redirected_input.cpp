#include "console/redirected_input.h"

#include <atomic>
#include <cstddef>

#include "platform/keyboard.h"
#include "platform/process.h"

namespace tallygen::console {
namespace {

constexpr std::size_t block_size = 4096;
constexpr auto relaxed = std::memory_order_relaxed;

// The positions are atomics so that a dying process's handler, which gives
// back the bytes read ahead, never sees one half changed. The bytes read
// ahead are end - next at every moment.
struct State {
  bool in_blocks = false;  // standard input is a regular file
  unsigned char block[block_size] = {};
  std::atomic<std::size_t> next{0};  // the first byte not yet taken
  std::atomic<std::size_t> end{0};   // past the last byte read
};
static_assert(std::atomic<std::size_t>::is_always_lock_free);
State input;

// Nothing counts as read ahead while a block is read: a process that dies
// just then gives back none of it. The count read, 0 at the end, -1 when a
// signal was noted.
long read_block() {
  input.next.store(0, relaxed);
  input.end.store(0, relaxed);
  long got = platform::read_stdin(input.block, input.in_blocks ? block_size : 1);
  if (got > 0) input.end.store(static_cast<std::size_t>(got), relaxed);
  return got;
}

}  // namespace

void start_redirected_input(bool stdin_console) {
  input.in_blocks = !stdin_console && platform::stdin_is_regular_file();
  input.next.store(0, relaxed);
  input.end.store(0, relaxed);
}

int read_redirected_input_byte() {
  if (!redirected_input_byte_waiting()) {
    long got = read_block();
    if (got < 0) return platform::key_interrupted;
    if (got == 0) return platform::key_end_of_input;
  }
  return next_read_ahead_byte();
}

bool redirected_input_byte_waiting() { return input.next.load(relaxed) < input.end.load(relaxed); }

int next_read_ahead_byte() {
  std::size_t at = input.next.load(relaxed);
  if (at >= input.end.load(relaxed)) return -1;
  input.next.store(at + 1, relaxed);
  return input.block[at];
}

// Taking them all first: a second give-back, also a dying process's that
// comes in between, finds none.
void give_back_redirected_input() {
  std::size_t end = input.end.load(relaxed);
  std::size_t taken = input.next.exchange(end, relaxed);
  platform::give_back_stdin(end - taken);
}

}  // namespace tallygen::console
