#include "platform/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include "platform/process.h"

// Placeholder until the decoder lands: bytes pass through one at a time.

namespace tallygen::platform {
namespace {
int raw_fd = -1;
termios saved_mode{};
}  // namespace

bool enter_raw_input(int fd) {
  if (::tcgetattr(fd, &saved_mode) != 0) return false;
  termios raw = saved_mode;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
  raw_fd = fd;
  return true;
}

void leave_raw_input() {
  if (raw_fd >= 0) ::tcsetattr(raw_fd, TCSAFLUSH, &saved_mode);
  raw_fd = -1;
}

void restore_input_emergency() {
  if (raw_fd >= 0) ::tcsetattr(raw_fd, TCSANOW, &saved_mode);
}

void set_utf8_input(bool) {}

int read_key() {
  unsigned char byte;
  long got = read_stdin(&byte, 1);
  if (got < 0) return key_interrupted;
  if (got == 0) return key_end_of_input;
  return byte;
}

bool key_waiting() { return false; }

void discard_typeahead() {
  if (raw_fd >= 0) ::tcflush(raw_fd, TCIFLUSH);
}

int decode_key(const std::uint8_t* bytes, std::size_t size, bool, std::size_t& used) {
  used = size ? 1 : 0;
  return size ? static_cast<int>(bytes[0]) : static_cast<int>(key_other);
}

}  // namespace tallygen::platform
