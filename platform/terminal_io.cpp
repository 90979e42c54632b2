#include "platform/terminal_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/process.h"
#include "platform/testing.h"

namespace tallygen::platform::terminal {
namespace {

struct State {
  bool connected = false;
  Sink sink{};
  int fd = -1;
  bool lf_returns = false;  // the terminal sends a CR before every LF
  // What restore_emergency() writes for a dying process, and where (-1: there
  // is nothing to undo).
  volatile std::sig_atomic_t emergency_fd = -1;
  char emergency_bytes[64] = "";
  std::size_t emergency_length = 0;
};
constinit State link;

}  // namespace

namespace io {

void connect(int fd) {
  link = State{};
  link.emergency_fd = -1;
  if (fd < 0) return;
  link.connected = true;
  link.fd = fd;
  termios mode{};
  // ONLCR acts only while OPOST is on, so both must be set; when tcgetattr() fails the answer is
  // false.
  link.lf_returns = ::tcgetattr(fd, &mode) == 0 && (mode.c_oflag & OPOST) && (mode.c_oflag & ONLCR);
}

void connect_sink(const Sink& sink) {
  link = State{};
  link.emergency_fd = -1;
  link.connected = true;
  link.sink = sink;
}

bool connected() { return link.connected; }
bool lf_returns() { return link.lf_returns; }

bool type_is(const char* name) {
  const char* type = environment("TERM");
  return type != nullptr && std::strcmp(type, name) == 0;
}

bool type_of_family(const char* name) {
  const char* type = environment("TERM");
  const std::size_t length = std::strlen(name);
  // Equal first `length` characters prove that type[length] can be read. The character there
  // decides: "vt100" is not of the family "vt10", as a '0' follows.
  return type != nullptr && std::strncmp(type, name, length) == 0 &&
         (type[length] == '\0' || type[length] == '-');
}

bool window_size(int& columns, int& rows) {
  winsize window{};
  if (link.fd < 0 || ::ioctl(link.fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 ||
      window.ws_row == 0)
    return false;
  columns = window.ws_col;
  rows = window.ws_row;
  return true;
}

bool send(std::string& bytes) {
  if (bytes.empty()) return true;
  if (link.fd < 0) {
    link.sink.write(link.sink.context, bytes.data(), bytes.size());
    bytes.clear();
    return true;
  }
  return write_all(link.fd, bytes);
}

void prepare_emergency(std::string_view bytes) {
  // Longer sequences are cut at 64 bytes. No NUL is added, so the length must go with the buffer.
  link.emergency_length = bytes.copy(link.emergency_bytes, sizeof link.emergency_bytes);
}

void arm_emergency() {
  // A sink has no descriptor, so it stays unarmed.
  if (link.fd >= 0) link.emergency_fd = link.fd;
}

void disarm_emergency() { link.emergency_fd = -1; }

int writable(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return fd;
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) != 0) return fd;
  // O_NOCTTY keeps the opened device from becoming the controlling terminal.
  int opened = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return opened >= 0 ? opened : fd;
}

// Called from a signal handler. A terminal that takes no output (stopped, a
// stalled link) must not hold up the end: what does not fit is dropped.
void write_emergency() {
  int fd = link.emergency_fd;
  if (fd < 0) return;
  ssize_t ignored = write_now(fd, link.emergency_bytes, link.emergency_length);
  (void)ignored;
}

}  // namespace io
}  // namespace tallygen::platform::terminal
