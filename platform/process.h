// Process services: standard handles, environment, signals.
#pragma once
#include <cstddef>
#include <string_view>

namespace tallygen::platform {

// True when the descriptor is a terminal (what counts as "the console" here).
bool is_terminal(int fd);

// Writes every byte to standard output; failures and short writes are ignored.
void write_stdout(std::string_view bytes);

// Reads up to `size` bytes of standard input: the count, 0 at its end, -1 when
// a signal interrupted the wait.
long read_stdin(unsigned char* buffer, std::size_t size);

// Whether the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
bool locale_is_utf8();

// The value of an environment variable named exactly `name`, or nullptr.
const char* environment(const char* name);

// SIGINT, SIGTERM and SIGHUP only note the signal (and wake a poll on
// signal_wakeup_fd()); the main thread acts on it. SIGSEGV and SIGABRT call
// `emergency_restore` (which must be async-signal-safe) and then die as usual.
// SIGPIPE is ignored, so a closed output pipe is a failed write.
void install_signal_handlers(void (*emergency_restore)());
void restore_signal_handlers();

// The signal that arrived since the last call (0 when none), taken once.
int take_pending_signal();

// A descriptor that turns readable when a signal arrives, for poll().
int signal_wakeup_fd();

// The short fixed pause of the key wait.
void pause_briefly();

}  // namespace tallygen::platform
