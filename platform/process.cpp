#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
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
#include "platform/ending.h"
#include "platform/testing.h"

namespace tallygen::platform {
namespace {

// Noted for the main thread: the three that stop the program, then (while it
// holds a terminal) a new window size, and stopping and going on again from
// outside.
constexpr int noted_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGWINCH,
                                 SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr std::span<const int> stop_signals(noted_signals, 3);
constexpr std::span<const int> terminal_signals(noted_signals + 3, 5);
constexpr int ignored_signals[] = {SIGPIPE, SIGXFSZ};
// Whose default neither ends the process nor may be caught; every other signal
// ends it by default, and is caught to put the terminal back first.
constexpr int harmless_signals[] = {SIGKILL, SIGSTOP, SIGCHLD, SIGURG};
// The program's own faults and abort(): they cannot wait, so their handlers are
// in place before the terminal is raw (the terminal's signals' too). Every
// other one comes from outside and is held back from then until the first
// output has gone (or the first wait).
constexpr int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

bool is_one_of(int signal, std::span<const int> signals) {
  return std::find(signals.begin(), signals.end(), signal) != signals.end();
}

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

// What the module keeps, in two parts: the few values that start other than
// zero, and the rest, zeros at start, which take no room in the program file
// and no memory until they are used (the signal stack mostly never). Both are
// constinit: no code runs for them before main() (a value-initialized array
// next to one left uninitialized was cleared there, 10 KB at every start).
struct State {
  // What the handlers touch: lock-free atomics only.
  std::atomic<bool> noted[std::size(noted_signals)] = {};
  std::atomic<int> wakeup_read{-1}, wakeup_write{-1};
  std::atomic<void (*)()> emergency_restore_action{nullptr};
  // The descriptor of the blocking read or write under way (-1: none), and the
  // file status flags to put back once a signal made it non-blocking.
  std::atomic<int> blocking_fd{-1};
  std::atomic<int> unblocked_fd{-1};
  std::atomic<int> flags_to_put_back{-1};
  bool utf8 = false;  // the terminal's characters are UTF-8
};
constinit State process;

// The rest, zeros at start: the handlers installed and what they replaced.
// What the start sets comes first, within a page or two: each page first
// written costs a page fault (about 3 us here).
struct Handlers {
  // wait_in_call()'s timer is the process's real-time interval timer: its
  // SIGALRM (handler set at the first wait, or when the terminal is guarded)
  // interrupts the call while `timed_wait` holds.
  bool alarm_caught = false;
  std::atomic<bool> timed_wait{false};
  bool caught[NSIG] = {};
  sigset_t found_ignored{};  // the signals found ignored when their handler was set
  sigset_t found_mask{};
  bool mask_found = false;
  bool stop_signals_caught = false;
  bool terminal_guarded = false;
  // The guard's other handlers are still to be installed; until then the
  // signals they are for are blocked, and `mask_to_put_back` is the mask after.
  bool late_handlers_due = false;
  sigset_t mask_to_put_back{};
};
constinit Handlers handlers;

// What a signal did before its handler was installed, for a test to put back;
// kept only where it was not the default (left zero: SIG_DFL), so that the
// start mostly never touches it.
constinit struct sigaction found_actions[NSIG] = {};

// The fatal signals' handler runs here, so that it has room after a stack
// overflow. start_order.ld puts it after the rest of the zeros, so that what
// the start touches lies close together.
alignas(16) constinit char alternate_stack[64 * 1024] = {};

void wake_up() {
  int fd = process.wakeup_write.load();
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, "", 1);
    (void)ignored;
  }
}

// A blocking call that a signal came just before would wait on as if none had
// come: its descriptor is made non-blocking, so that the call returns at once
// (one already waiting returns anyway: no handler restarts a call).
void unblock_blocking_call() {
  const int fd = process.blocking_fd.exchange(-1);
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return;
  process.unblocked_fd.store(fd);
  process.flags_to_put_back.store(flags);
}

// The descriptor that a signal made non-blocking gets its flags back: it is
// shared with other processes.
void put_back_blocking_flags() {
  const int flags = process.flags_to_put_back.exchange(-1);
  if (flags >= 0) ::fcntl(process.unblocked_fd.load(), F_SETFL, flags);
}

// The timer fires every millisecond from `first_us` on, until it is disarmed:
// a call that one expiry comes just before is interrupted by the next.
void arm_wait_timer(long long first_us) {
  itimerval when{};
  when.it_value.tv_sec = static_cast<time_t>(first_us / 1'000'000);
  when.it_value.tv_usec = static_cast<suseconds_t>(first_us % 1'000'000);
  when.it_interval.tv_usec = 1'000;
  setitimer(ITIMER_REAL, &when, nullptr);
}

void disarm_wait_timer() {
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
}

// The flag of a noted signal (nullptr for any other).
std::atomic<bool>* noted_flag(int signal) {
  for (std::size_t i = 0; i < std::size(noted_signals); ++i)
    if (noted_signals[i] == signal) return &process.noted[i];
  return nullptr;
}

void note_signal(int signal) {
  int saved = errno;
  if (std::atomic<bool>* flag = noted_flag(signal)) flag->store(true);
  wake_up();
  unblock_blocking_call();
  if (handlers.timed_wait.load()) arm_wait_timer(1);
  errno = saved;
}

void die_of_signal(int signal) {
  put_back_blocking_flags();
  if (auto restore = process.emergency_restore_action.load()) restore();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// What the signal did before its handler was set: ignored or not, and the
// action itself where it was not the default.
void note_found(int signal, const struct sigaction& found) {
  if (found.sa_handler == SIG_IGN) sigaddset(&handlers.found_ignored, signal);
  if (found.sa_handler != SIG_DFL) found_actions[signal] = found;
}

bool found_ignored(int signal) { return sigismember(&handlers.found_ignored, signal) == 1; }

// SIGALRM from the wait timer (sent by the kernel) only interrupts the call.
// One sent by another process is ignored when it was ignored at start, and
// otherwise ends the process, the terminal restored first when it is guarded.
void on_alarm(int signal, siginfo_t* info, void*) {
  if (info->si_code == SI_KERNEL) return;
  if (found_ignored(SIGALRM)) return;
  die_of_signal(signal);
}

// The timer's handler, once. SIGALRM is caught whatever the parent left it
// (ignored included): a foreign one still does what it did before.
void catch_alarm() {
  if (handlers.alarm_caught) return;
  struct sigaction action {};
  action.sa_sigaction = on_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: the call returns
  struct sigaction found {};
  sigaction(SIGALRM, &action, &found);
  note_found(SIGALRM, found);
  handlers.caught[SIGALRM] = true;
  handlers.alarm_caught = true;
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
// One call a signal, each set once: the rare one found ignored is set back at
// once (unless it was to be ignored anyway); SIGALRM gets the wait timer's
// handler, which ends the process as the others do for a foreign one.
void install_handler(int signal) {
  if (is_one_of(signal, harmless_signals) || handlers.caught[signal]) return;
  if (signal == SIGALRM) {
    catch_alarm();
    return;
  }
  void (*handler)(int) = handler_for(signal);
  struct sigaction found {};
  if (!set_handler(signal, handler, handler == die_of_signal ? SA_ONSTACK : 0, &found)) return;
  note_found(signal, found);
  handlers.caught[signal] = true;
  if (found.sa_handler == SIG_IGN && handler != SIG_IGN) sigaction(signal, &found, nullptr);
}

// A noted signal that the parent blocked would never be acted on: those that
// kept their handler (one found ignored stays ignored) are let through. The
// rest of the inherited mask stays.
void unblock(std::span<const int> signals) {
  sigset_t noted;
  sigemptyset(&noted);
  for (int signal : signals)
    if (!found_ignored(signal)) sigaddset(&noted, signal);
  sigset_t found;
  sigprocmask(SIG_UNBLOCK, &noted, &found);
  if (!handlers.mask_found) handlers.found_mask = found;
  handlers.mask_found = true;
}

// The rest of the terminal's guard, once: the handlers of the signals held
// back, then the mask as it was before, the terminal's signals let through (a
// signal held meanwhile is taken now, by its handler). It comes after the
// first bytes out and before any wait with no time limit: write_all(),
// read_stdin() and wait_for() call it, and every such wait passes one of them.
// A read of a regular file, the lock's wait and the brief pause have a limit,
// and each comes after one of those calls.
void install_late_handlers() {
  if (!handlers.late_handlers_due) return;
  handlers.late_handlers_due = false;
  for (int s = 1; s < NSIG; ++s)
    if (!is_one_of(s, stop_signals)) install_handler(s);
  sigset_t mask = handlers.mask_to_put_back;
  for (int signal : terminal_signals)
    if (!found_ignored(signal)) sigdelset(&mask, signal);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

bool signal_noted() {
  for (const auto& flag : process.noted)
    if (flag.load()) return true;
  return false;
}

void make_wakeup_pipe() {
  if (process.wakeup_read.load() >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    process.wakeup_read.store(fds[0]);
    process.wakeup_write.store(fds[1]);
  }
}

// A read or write that may wait, with no poll() before it: a signal noted
// before it begins makes it return at once (EINTR), one that comes while it
// waits interrupts it, and one that comes in between makes the descriptor
// non-blocking for it (EAGAIN).
template <class Call>
ssize_t blocking_call(int fd, Call call) {
  process.blocking_fd.store(fd);
  ssize_t result = -1;
  if (signal_noted())
    errno = EINTR;
  else
    result = call();
  const int saved = errno;
  process.blocking_fd.store(-1);
  put_back_blocking_flags();
  errno = saved;
  return result;
}

// Whether a failed call waits on: interrupted, or a descriptor that is
// non-blocking (by a signal, or of itself).
bool would_wait(ssize_t result) {
  return result < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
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

// SIGALRM is let through for the wait, whatever mask the parent left, so that
// the deadline holds; the mask is put back after it.
Ready wait_in_call(long (*call)(void* context), void* context, long long deadline, long& result) {
  catch_alarm();
  sigset_t alarm, found;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm, &found);
  handlers.timed_wait.store(true);
  arm_wait_timer(std::max(1LL, (deadline - now_ms()) * 1'000));
  Ready why = Ready::fd;
  for (;;) {
    if (signal_noted()) {
      why = Ready::signal;
      break;
    }
    if (deadline - now_ms() <= 0) {
      why = Ready::timeout;
      break;
    }
    result = call(context);
    if (result >= 0 || errno != EINTR) break;
  }
  const int saved = errno;
  handlers.timed_wait.store(false);
  disarm_wait_timer();
  if (sigismember(&found, SIGALRM)) sigprocmask(SIG_BLOCK, &alarm, nullptr);
  errno = saved;
  return why;
}

// A wake-up byte left over from a signal already taken is dropped; a signal
// that left no wake-up byte (SIGWINCH) is waited through. The wake-up pipe is
// made at the first wait, before the flags are looked at: a signal noted from
// then on writes its byte.
Ready wait_for(int fd, short events, int timeout_ms) {
  install_late_handlers();
  make_wakeup_pipe();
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

// One poll() looks at all three: a closed one reports POLLNVAL.
void open_missing_standard_handles() {
  pollfd handles[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(handles, 3, 0) <= 0) return;
  for (const pollfd& handle : handles) {
    if ((handle.revents & POLLNVAL) == 0) continue;
    int null = ::open("/dev/null", O_RDWR);  // the lowest free number: the handle's own
    if (null >= 0 && null != handle.fd) {
      ::dup2(null, handle.fd);
      ::close(null);
    }
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

int terminal_columns(int fd) {
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0) return 0;
  return window.ws_col;
}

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

// The bytes go in one write, tried at once; room is waited for only when the
// descriptor is non-blocking of itself. Once the program is ending by a signal
// nothing is waited for, not even by a terminal whose output is stopped.
// `failure` gets the errno of a write that failed.
bool write_all_noting_failure(int fd, std::string_view& bytes, int& failure) {
  while (!bytes.empty()) {
    const bool waits = output_may_wait();
    const ssize_t written =
        waits ? blocking_call(fd, [&] { return ::write(fd, bytes.data(), bytes.size()); })
              : write_now(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (waits && would_wait(written)) {
      if (signal_noted()) return false;
      if (errno != EINTR && wait_for(fd, POLLOUT, -1) == Ready::signal) return false;
    } else {
      failure = written == 0 ? EIO : errno;
      break;  // no room now while ending, the reader is gone or the device failed
    }
  }
  bytes = {};
  return true;
}

}  // namespace

// The handlers held back at the start come once the first bytes have gone
// out (an empty write is no screen).
bool write_all(int fd, std::string_view& bytes) {
  if (bytes.empty()) return true;
  int ignored = 0;
  const bool complete = write_all_noting_failure(fd, bytes, ignored);
  install_late_handlers();
  return complete;
}

bool write_all(int fd, std::string& bytes) {
  std::string_view rest = bytes;
  const bool complete = write_all(fd, rest);
  bytes.erase(0, bytes.size() - rest.size());
  return complete;
}

void write_stdout(std::string_view bytes) { write_all(STDOUT_FILENO, bytes); }
void write_stderr(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

int write_answer(std::string_view bytes) {
  int failure = 0;
  write_all_noting_failure(STDOUT_FILENO, bytes, failure);
  if (failure == 0) return 0;
  write_stderr(std::string("tallygen: write error: ") + std::strerror(failure) + "\n");
  return 1;
}

long read_stdin(unsigned char* buffer, std::size_t size) {
  install_late_handlers();
  for (;;) {
    const ssize_t got =
        blocking_call(STDIN_FILENO, [&] { return ::read(STDIN_FILENO, buffer, size); });
    if (got >= 0) return static_cast<long>(got);
    if (!would_wait(got)) return 0;  // an unreadable standard input ends like an empty one
    if (signal_noted()) return -1;
    if (errno != EINTR && wait_for(STDIN_FILENO, POLLIN, -1) == Ready::signal) return -1;
  }
}

InputKind stdin_kind() {
  struct stat status {};
  if (::fstat(STDIN_FILENO, &status) != 0) return InputKind::other;
  if (S_ISREG(status.st_mode)) return InputKind::regular_file;
  return S_ISSOCK(status.st_mode) ? InputKind::socket : InputKind::other;
}

// A regular file is always ready: no poll() before the read.
long pread_stdin(unsigned char* buffer, std::size_t size, off_t offset) {
  for (;;) {
    if (signal_noted()) return -1;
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

void catch_stop_signals() {
  if (handlers.stop_signals_caught) return;
  for (int signal : stop_signals) install_handler(signal);
  for (int signal : ignored_signals) install_handler(signal);
  unblock(stop_signals);  // after the handlers: one already pending is noted, not fatal
  handlers.stop_signals_caught = true;
}

// The faults' and the terminal's signals' handlers at once, the terminal's
// signals let through: a background job's first change of the mode or (with
// tostop) its first write must stop it, and a blocked SIGTTOU would let both
// through. Every other signal that has no handler yet is blocked in the same
// call, so that one sent now waits for its handler instead of ending the
// process with the terminal raw. The calls for their handlers, most of all,
// come after the first screen (install_late_handlers()).
void guard_terminal(void (*emergency_restore)()) {
  process.emergency_restore_action.store(emergency_restore);
  if (handlers.terminal_guarded) return;
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, nullptr);
  for (int signal : fault_signals) install_handler(signal);
  for (int signal : terminal_signals) install_handler(signal);
  sigset_t held;
  sigemptyset(&held);
  for (int s = 1; s < NSIG; ++s)
    if (!handlers.caught[s] && !is_one_of(s, harmless_signals)) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &handlers.mask_to_put_back);
  if (!handlers.mask_found) handlers.found_mask = handlers.mask_to_put_back;
  handlers.mask_found = handlers.late_handlers_due = true;
  unblock(terminal_signals);  // after the handlers: one already pending is noted
  handlers.terminal_guarded = true;
}

void install_signal_handlers(void (*emergency_restore)()) {
  catch_stop_signals();
  guard_terminal(emergency_restore);
  install_late_handlers();
}

void restore_signal_handlers() {
  if (handlers.mask_found) sigprocmask(SIG_SETMASK, &handlers.found_mask, nullptr);
  for (int s = 1; s < NSIG; ++s)
    if (handlers.caught[s]) sigaction(s, &found_actions[s], nullptr);
  std::fill(std::begin(handlers.caught), std::end(handlers.caught), false);
  for (struct sigaction& found : found_actions) found = {};
  sigemptyset(&handlers.found_ignored);
  handlers.alarm_caught = false;
  handlers.mask_found = handlers.stop_signals_caught = handlers.terminal_guarded = false;
  handlers.late_handlers_due = false;
  process.emergency_restore_action.store(nullptr);
}

// The wake-up pipe is emptied before the flags are looked at, so a signal that
// comes in between leaves its byte (at worst one too many, which wait_for drops).
// When another signal is still noted, its wake-up is put back. With none noted
// nothing is read: this is asked at every key.
bool is_terminal_signal(int signal) { return is_one_of(signal, terminal_signals); }

int take_pending_signal() {
  if (!signal_noted()) return 0;
  drain_wakeup();
  int taken = 0;
  for (std::size_t i = 0; i < std::size(noted_signals) && taken == 0; ++i)
    if (process.noted[i].exchange(false)) taken = noted_signals[i];
  if (taken != 0 && signal_noted()) wake_up();
  return taken;
}

void stop_as_by(int signal) {
  set_handler(signal, SIG_DFL);
  std::raise(signal);  // stopped here until SIGCONT; at once when the kernel discards the stop
  set_handler(signal, note_signal);
  // The caller goes on anyway; a stop asked for while it made ready (a job in
  // the background stopped again at each write) is the stop just taken.
  for (const int taken : {SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU}) noted_flag(taken)->store(false);
}

void pause_briefly() {
  timespec pause{0, 100'000'000};  // 0.1 s
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace tallygen::platform
