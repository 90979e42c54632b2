#include "console/redirected_input.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>

#include "console/telnet_input.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace tallygen::console {
namespace {

constexpr std::size_t block_size = 4096;
constexpr auto relaxed = std::memory_order_relaxed;

// Positions are offsets in the file (for a stream, counts of the bytes read).
// The ones a dying process's handler uses are atomics, so that it never sees
// one half changed.
struct State {
  bool in_blocks = false;  // standard input is a regular file
  bool telnet = false;     // standard input is a socket: a caller's telnet connection
  TelnetFilter telnet_filter;
  unsigned char block[block_size] = {};
  off_t block_start = 0;             // the offset of block[0]
  off_t block_end = 0;               // past the last byte read into the block
  std::atomic<off_t> next{0};        // the first byte not yet taken
  std::atomic<off_t> usable_end{0};  // past the last byte that may be taken without a read
  std::atomic<off_t> left_at{0};     // where the file's offset was last put, or found moved
  // Among the bytes taken: a line feed, a carriage return.
  bool took_line_feed = false;
  bool took_carriage_return = false;
};
static_assert(std::atomic<off_t>::is_always_lock_free);
State input;

// Where the next bytes are: just after those taken while a line is under way.
// When nothing was taken since the offset was left, where the offset is now:
// another reader of the same open file may have moved it, and then the bytes
// held are dropped. -1 when the file has no offset.
off_t next_offset() {
  const off_t next = input.next.load(relaxed);
  if (next != input.left_at.load(relaxed)) return next;
  const off_t now = platform::stdin_offset();
  if (now >= 0 && now != next) {
    // `next` first: a handler that comes in between puts the offset where it is.
    input.next.store(now, relaxed);
    input.usable_end.store(now, relaxed);
    input.left_at.store(now, relaxed);
    input.block_start = input.block_end = now;
  }
  return now;
}

// One data byte of a caller's connection into block[0], read a byte at a time
// like any stream: telnet's commands and a line end's second byte are read and
// dropped on the way, and a command cut by a signal or the end of a packet
// goes on at the next read. The count, as read_stdin() gives it.
long read_telnet_byte() {
  for (;;) {
    const long got = platform::read_stdin(input.block, 1);
    if (got <= 0) return got;
    const int data = telnet_data(input.telnet_filter, input.block[0]);
    if (data >= 0) {
      input.block[0] = static_cast<unsigned char>(data);
      return 1;
    }
  }
}

// Makes bytes ready to take: the rest of the block or a new block (one byte
// of a stream). The count, 0 at the end, -1 when a signal was noted.
long read_block() {
  const off_t at = input.in_blocks ? next_offset() : input.next.load(relaxed);
  if (at < 0) return 0;
  if (at < input.block_end) {
    input.usable_end.store(input.block_end, relaxed);
    return static_cast<long>(input.block_end - at);
  }
  const long got = input.in_blocks ? platform::pread_stdin(input.block, block_size, at)
                   : input.telnet  ? read_telnet_byte()
                                   : platform::read_stdin(input.block, 1);
  if (got > 0) {
    input.block_start = at;
    input.block_end = at + got;
    input.usable_end.store(input.block_end, relaxed);
  }
  return got;
}

}  // namespace

void start_redirected_input(bool stdin_console) {
  const platform::InputKind kind =
      stdin_console ? platform::InputKind::other : platform::stdin_kind();
  input.in_blocks = kind == platform::InputKind::regular_file;
  input.telnet = kind == platform::InputKind::socket;
  input.telnet_filter = TelnetFilter{};
  input.block_start = input.block_end = 0;
  input.next.store(0, relaxed);
  input.usable_end.store(0, relaxed);
  input.left_at.store(0, relaxed);
  input.took_line_feed = input.took_carriage_return = false;
}

int read_redirected_input_byte() {
  if (!redirected_input_byte_waiting()) {
    long got = read_block();
    if (got < 0) return platform::key_interrupted;
    if (got == 0) return platform::key_end_of_input;
  }
  return next_read_ahead_byte();
}

bool redirected_input_byte_waiting() {
  return input.next.load(relaxed) < input.usable_end.load(relaxed);
}

int next_read_ahead_byte() {
  const off_t at = input.next.load(relaxed);
  if (at >= input.usable_end.load(relaxed)) return -1;
  input.next.store(at + 1, relaxed);
  const unsigned char byte = input.block[at - input.block_start];
  if (byte == '\n') input.took_line_feed = true;
  if (byte == '\r') input.took_carriage_return = true;
  return byte;
}

bool redirected_input_had_line_feeds_only() {
  return input.took_line_feed && !input.took_carriage_return;
}

// Only bytes taken move the offset, so one that another reader moved while
// none were taken stays where it is. The offset is put before it is noted as
// left: a dying process's handler that comes in between puts it once more.
void leave_rest_of_redirected_input() {
  if (!input.in_blocks) return;
  const off_t taken = input.next.load(relaxed);
  input.usable_end.store(taken, relaxed);
  if (taken == input.left_at.load(relaxed)) return;
  platform::set_stdin_offset(taken);
  input.left_at.store(taken, relaxed);
}

}  // namespace tallygen::console
