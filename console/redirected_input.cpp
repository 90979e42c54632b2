#include "console/redirected_input.h"

#include <cstddef>

#include "platform/keyboard.h"
#include "platform/process.h"

namespace tallygen::console {
namespace {

constexpr std::size_t block_size = 4096;

struct State {
  bool in_blocks = false;  // standard input is a regular file
  unsigned char block[block_size] = {};
  std::size_t next = 0;  // the first byte not yet taken
  std::size_t end = 0;   // past the last byte read
};
State input;

}  // namespace

void start_redirected_input(bool stdin_console) {
  input.in_blocks = !stdin_console && platform::stdin_is_regular_file();
  input.next = input.end = 0;
}

int read_redirected_input_byte() {
  if (input.next == input.end) {
    long got = platform::read_stdin(input.block, input.in_blocks ? block_size : 1);
    if (got < 0) return platform::key_interrupted;
    if (got == 0) return platform::key_end_of_input;
    input.next = 0;
    input.end = static_cast<std::size_t>(got);
  }
  return input.block[input.next++];
}

bool redirected_input_byte_waiting() { return input.next < input.end; }

int next_read_ahead_byte() { return input.next < input.end ? input.block[input.next++] : -1; }

void give_back_redirected_input() {
  platform::give_back_stdin(input.end - input.next);
  input.next = input.end = 0;
}

}  // namespace tallygen::console
