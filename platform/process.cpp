#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace tallygen::platform {
namespace {

// Noted for the main thread: the three that stop the program, a new window
// size, and stopping and going on again from outside.
constexpr int noted_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGWINCH,
                                 SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};
// Whose default neither ends the process nor may be caught; every other signal
// ends it by default, and is caught to put the terminal back first.
constexpr int harmless_signals[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGURG};

bool is_one_of(int signal, std::span<const int> signals) {
  return std::find(signals.begin(), signals.end(), signal) != signals.end();
}

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

struct State {
  // What the handlers touch: lock-free atomics only.
  std::atomic<bool> noted[std::size(noted_signals)] = {};
  std::atomic<int> wakeup_read{-1}, wakeup_write{-1};
  std::atomic<void (*)()> emergency_restore_action{nullptr};
  // What each signal did before the handlers were installed, to put back at the end.
  struct sigaction found_actions[NSIG] = {};
  sigset_t found_mask{};
  bool handlers_installed = false;
  // The fatal signals' handler runs here, so that it has room after a stack overflow.
  alignas(16) char alternate_stack[64 * 1024] = {};
  bool output_waits = true;  // false once the program ends because of a signal
  bool utf8 = false;         // the terminal's characters are UTF-8
};
State process;

void wake_up() {
  int fd = process.wakeup_write.load();
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, "", 1);
    (void)ignored;
  }
}

void note_signal(int signal) {
  int saved = errno;
  for (std::size_t i = 0; i < std::size(noted_signals); ++i)
    if (noted_signals[i] == signal) process.noted[i].store(true);
  wake_up();
  errno = saved;
}

void die_of_signal(int signal) {
  if (auto restore = process.emergency_restore_action.load()) restore();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Sets the handler; what the signal did before goes to `found` when it is given.
// False when the signal cannot be caught (the C library keeps it for itself).
bool set_handler(int signal, void (*handler)(int), int flags = 0,
                 struct sigaction* found = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;  // no SA_RESTART: a blocking call returns so the signal is seen
  return sigaction(signal, &action, found) == 0;
}

void (*handler_for(int signal))(int) {
  if (is_one_of(signal, noted_signals)) return note_signal;
  if (is_one_of(signal, ignored_signals)) return SIG_IGN;
  return die_of_signal;
}

// 1. A signal that was ignored when the program started stays ignored (nohup,
//    a shell's background job).
// 2. The noted ones only note; SIGPIPE and SIGXFSZ are ignored.
// 3. Every other signal that ends the process restores the terminal first, on
//    the alternate stack.
// One call a signal, the rare one found ignored set back at once.
void install_handler(int signal) {
  if (is_one_of(signal, harmless_signals)) return;
  void (*handler)(int) = handler_for(signal);
  struct sigaction& found = process.found_actions[signal];
  if (!set_handler(signal, handler, handler == die_of_signal ? SA_ONSTACK : 0, &found)) return;
  if (found.sa_handler == SIG_IGN) sigaction(signal, &found, nullptr);
}

// A noted signal that the parent blocked would never be acted on: those that
// kept their handler (one found ignored stays ignored) are let through. The
// rest of the inherited mask stays, and all of it is put back at the end.
void unblock_noted_signals() {
  sigset_t noted;
  sigemptyset(&noted);
  for (int signal : noted_signals)
    if (process.found_actions[signal].sa_handler != SIG_IGN) sigaddset(&noted, signal);
  sigprocmask(SIG_UNBLOCK, &noted, &process.found_mask);
}

bool signal_noted() {
  for (const auto& flag : process.noted)
    if (flag.load()) return true;
  return false;
}

void drain_wakeup() {
  char drain[16];
  int fd = process.wakeup_read.load();
  if (fd >= 0)
    while (::read(fd, drain, sizeof drain) > 0) {
    }
}

}  // namespace

long long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A wake-up byte left over from a signal already taken is dropped; a signal
// that left no wake-up byte (SIGWINCH) is waited through.
Ready wait_for(int fd, short events, int timeout_ms) {
  const long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    if (signal_noted()) return Ready::signal;
    int left = -1;
    if (deadline >= 0) left = static_cast<int>(std::max(0LL, deadline - now_ms()));
    pollfd fds[2] = {{fd, events, 0}, {process.wakeup_read.load(), POLLIN, 0}};
    int ready = ::poll(fds, 2, left);
    if (ready == 0) return Ready::timeout;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ready::fd;  // the call on the descriptor reports the failure
    }
    if (fds[1].revents & POLLIN) {
      if (signal_noted()) return Ready::signal;
      drain_wakeup();
    }
    if (fds[0].revents) return Ready::fd;
  }
}

void open_missing_standard_handles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);  // the lowest free number: fd itself
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// The file is non-blocking for this one write only: other processes share it.
ssize_t write_now(int fd, const void* bytes, std::size_t count) {
  const int flags = ::fcntl(fd, F_GETFL);
  const bool switched =
      flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  const ssize_t written = ::write(fd, bytes, count);
  const int saved = errno;
  if (switched) ::fcntl(fd, F_SETFL, flags);
  errno = saved;
  return written;
}

namespace {

// After the descriptor is found ready, at most PIPE_BUF bytes go in one write:
// a pipe that has room takes that many without blocking. Once the program is
// ending by a signal nothing is waited for, not even by a terminal whose
// output was stopped after poll() found room. `failure` gets the errno of a
// write that failed.
bool write_all_noting_failure(int fd, std::string_view& bytes, int& failure) {
  while (!bytes.empty()) {
    const bool waits = process.output_waits;
    if (waits && wait_for(fd, POLLOUT, -1) == Ready::signal) return false;
    const std::size_t count = std::min<std::size_t>(bytes.size(), PIPE_BUF);
    const ssize_t written =
        waits ? ::write(fd, bytes.data(), count) : write_now(fd, bytes.data(), count);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (!waits || written == 0 ||
               (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      failure = written == 0 ? EIO : errno;
      break;  // no room now while ending, the reader is gone or the device failed
    }
  }
  bytes = {};
  return true;
}

}  // namespace

bool write_all(int fd, std::string_view& bytes) {
  int ignored = 0;
  return write_all_noting_failure(fd, bytes, ignored);
}

void stop_waiting_for_output() { process.output_waits = false; }
bool output_may_wait() { return process.output_waits; }

void write_stdout(std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }
void write_stderr(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

int write_stdout_checked(std::string_view bytes) {
  int failure = 0;
  write_all_noting_failure(STDOUT_FILENO, bytes, failure);
  return failure;
}

const char* error_text(int error) { return std::strerror(error); }

long read_stdin(unsigned char* buffer, std::size_t size) {
  for (;;) {
    if (wait_for(STDIN_FILENO, POLLIN, -1) == Ready::signal) return -1;
    ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      return 0;  // an unreadable standard input ends like an empty one
  }
}

bool stdin_is_regular_file() {
  struct stat status {};
  return ::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
}

long pread_stdin(unsigned char* buffer, std::size_t size, off_t offset) {
  for (;;) {
    if (wait_for(STDIN_FILENO, POLLIN, -1) == Ready::signal) return -1;
    ssize_t got = ::pread(STDIN_FILENO, buffer, size, offset);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return 0;  // an unreadable standard input ends like an empty one
  }
}

off_t stdin_offset() { return ::lseek(STDIN_FILENO, 0, SEEK_CUR); }

void set_stdin_offset(off_t offset) { ::lseek(STDIN_FILENO, offset, SEEK_SET); }

const char* environment(const char* name) { return std::getenv(name); }

namespace {

// A locale name's character set: after its '.', up to an '@' or the end
// ("UTF-8" of "de_DE.UTF-8@euro"); empty when it names none.
std::string_view character_set(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = locale.substr(dot + 1);
  return rest.substr(0, rest.find('@'));
}

// "UTF-8" or "UTF8" in any case.
bool names_utf8(std::string_view set) {
  std::string lowered;
  for (char c : set) lowered += ascii_lower(c);
  return lowered == "utf-8" || lowered == "utf8";
}

}  // namespace

// The name alone decides: a UTF-8 terminal whose locale is not installed (as
// often over ssh) still sends and shows UTF-8. The C library's locale is never
// set, so nothing else depends on it.
bool locale_is_utf8() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* locale = environment(variable);
    if (locale != nullptr && *locale != '\0') return names_utf8(character_set(locale));
  }
  return false;
}

void set_utf8(bool utf8) { process.utf8 = utf8; }
bool utf8() { return process.utf8; }

void install_signal_handlers(void (*emergency_restore)()) {
  process.emergency_restore_action.store(emergency_restore);
  if (process.wakeup_read.load() < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      process.wakeup_read.store(fds[0]);
      process.wakeup_write.store(fds[1]);
    }
  }
  stack_t stack{};
  stack.ss_sp = process.alternate_stack;
  stack.ss_size = sizeof process.alternate_stack;
  sigaltstack(&stack, nullptr);
  if (process.handlers_installed) return;
  for (int s = 1; s < NSIG; ++s) install_handler(s);
  unblock_noted_signals();  // after the handlers: one already pending is noted, not fatal
  process.handlers_installed = true;
}

void restore_signal_handlers() {
  if (!process.handlers_installed) return;
  sigprocmask(SIG_SETMASK, &process.found_mask, nullptr);
  for (int s = 1; s < NSIG; ++s)
    if (!is_one_of(s, harmless_signals)) sigaction(s, &process.found_actions[s], nullptr);
  process.handlers_installed = false;
  process.emergency_restore_action.store(nullptr);
}

// The wake-up pipe is emptied before the flags are looked at, so a signal that
// comes in between leaves its byte (at worst one too many, which wait_for drops).
// When another signal is still noted, its wake-up is put back. With none noted
// nothing is read: this is asked at every key.
int take_pending_signal() {
  if (!signal_noted()) return 0;
  drain_wakeup();
  int taken = 0;
  for (std::size_t i = 0; i < std::size(noted_signals) && taken == 0; ++i)
    if (process.noted[i].exchange(false)) taken = noted_signals[i];
  if (taken != 0 && signal_noted()) wake_up();
  return taken;
}

int signal_wakeup_fd() { return process.wakeup_read.load(); }

void stop_as_by(int signal) {
  set_handler(signal, SIG_DFL);
  std::raise(signal);  // stopped here until SIGCONT
  set_handler(signal, note_signal);
}

void pause_briefly() {
  timespec pause{0, 100'000'000};  // 0.1 s
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace tallygen::platform
