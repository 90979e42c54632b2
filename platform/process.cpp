#include "platform/process.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace tallygen::platform {
namespace {

volatile std::sig_atomic_t pending_signal = 0;
int wakeup_pipe[2] = {-1, -1};
void (*emergency_restore_action)() = nullptr;

constexpr int noted_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int fatal_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

void note_signal(int signal) {
  pending_signal = signal;
  int saved = errno;
  if (wakeup_pipe[1] >= 0) {
    ssize_t ignored = ::write(wakeup_pipe[1], "", 1);
    (void)ignored;
  }
  errno = saved;
}

void die_of_signal(int signal) {
  if (emergency_restore_action) emergency_restore_action();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void set_handler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read returns so the signal is seen
  sigaction(signal, &action, nullptr);
}

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

void write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

long read_stdin(unsigned char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) return -1;
    return 0;  // an unreadable standard input ends like an empty one
  }
}

const char* environment(const char* name) { return std::getenv(name); }

bool locale_is_utf8() {
  static const bool utf8 = [] {
    std::setlocale(LC_CTYPE, "");
    std::string_view codeset = ::nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");  // nothing else may depend on the locale
    return codeset == "UTF-8" || codeset == "utf8";
  }();
  return utf8;
}

void install_signal_handlers(void (*emergency_restore)()) {
  emergency_restore_action = emergency_restore;
  if (wakeup_pipe[0] < 0 && ::pipe2(wakeup_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    wakeup_pipe[0] = wakeup_pipe[1] = -1;
  for (int s : noted_signals) set_handler(s, note_signal);
  for (int s : fatal_signals) set_handler(s, die_of_signal);
  set_handler(SIGPIPE, SIG_IGN);
}

void restore_signal_handlers() {
  for (int s : noted_signals) set_handler(s, SIG_DFL);
  for (int s : fatal_signals) set_handler(s, SIG_DFL);
  set_handler(SIGPIPE, SIG_DFL);
  emergency_restore_action = nullptr;
}

int take_pending_signal() {
  int signal = pending_signal;
  pending_signal = 0;
  if (signal != 0 && wakeup_pipe[0] >= 0) {
    char drain[16];
    while (::read(wakeup_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  return signal;
}

int signal_wakeup_fd() { return wakeup_pipe[0]; }

void pause_briefly() {
  timespec pause{0, 100'000'000};  // 0.1 s
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace tallygen::platform
