// Process services: standard handles, environment, signals.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tallygen::platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that nothing opened later can take a standard handle's number.
void open_missing_standard_handles();

// True when the descriptor is a terminal (what counts as "the console" here).
bool is_terminal(int fd);
// The width of the terminal at the descriptor in columns; 0 when it is no
// terminal or does not tell.
int terminal_columns(int fd);

// Writes the bytes to `fd` and takes what was written off their front. A
// descriptor that cannot take more waits until it can, or until a signal is
// noted: then false is returned with the rest left in `bytes` (the signal stays
// pending for the caller). A failed write drops the rest and returns true; once
// output may no longer wait (platform/ending.h), what cannot go now is dropped.
bool write_all(int fd, std::string_view& bytes);
// The same, with what was written taken off the front of `bytes`, which keeps the rest.
bool write_all(int fd, std::string& bytes);
// One write() that never waits, whatever the descriptor's mode: what does not
// fit now is not written. Async-signal-safe.
ssize_t write_now(int fd, const void* bytes, std::size_t count);

// write_all() to standard output or standard error, the rest dropped when a
// signal interrupts.
void write_stdout(std::string_view bytes);
void write_stderr(std::string_view bytes);
// write_stdout() of an answer the program was asked for: 0 when every byte
// went out (or a signal interrupted); when standard output takes no more (a
// full disk, a closed handle), 1 with "tallygen: write error: REASON" on
// standard error.
int write_answer(std::string_view bytes);

// Reads up to `size` bytes of standard input, waiting in the read itself: the
// count, 0 at its end (or when it fails), -1 when a signal is noted (before or
// while it waits; there is no gap between the two).
long read_stdin(unsigned char* buffer, std::size_t size);

// What standard input is: a regular file (one that can be read ahead without
// moving its offset), a socket (a caller's connection handed over), or any
// other (a terminal, a pipe, a device).
enum class InputKind { regular_file, socket, other };
InputKind stdin_kind();
// Reads up to `size` bytes of standard input, a regular file, at `offset`
// without moving its offset (shared with every process that has it open):
// the count, 0 at its end, -1 when a signal is noted.
long pread_stdin(unsigned char* buffer, std::size_t size, off_t offset);
// Standard input's offset, or -1 when it has none.
off_t stdin_offset();
// Puts standard input's offset at `offset`. Async-signal-safe.
void set_stdin_offset(off_t offset);

// Whether the locale's character set is UTF-8, from its name: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty decides, installed or not;
// UTF-8 when the part after its '.', up to an '@' or the end, reads UTF-8 or utf8
// in any case ("en_US.UTF-8", "C.utf8", "de_DE.Utf-8@euro"). None set: not UTF-8.
bool locale_is_utf8();
// The decision, made once at start: typed characters arrive as UTF-8 and the
// screen's glyphs go out as their Unicode characters, else both are raw bytes.
// The keyboard and the terminal both ask utf8().
void set_utf8(bool utf8);
bool utf8();

// The value of an environment variable named exactly `name`, or nullptr.
const char* environment(const char* name);

// Handlers only for the signals that need one, each installed once and left
// in place to the end of the process. A signal ignored at start stays ignored;
// the noted ones are unblocked whatever signal mask the program inherited (the
// rest of the mask stays).
//
// Always: SIGINT, SIGTERM and SIGHUP only note the signal (and wake the waits
// of wait_for()); the main thread acts on it. SIGPIPE and SIGXFSZ are ignored:
// a closed output pipe is a failed write, a file at its size limit a short one.
void catch_stop_signals();
// While the program holds a terminal: SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU and
// SIGCONT are noted too, and every other signal that ends a process (SIGSEGV,
// SIGQUIT, SIGUSR1, SIGALRM, ...) calls `emergency_restore` (which must be
// async-signal-safe) on a stack of its own, so even a stack overflow gets it,
// and then ends the process as it would have. The program's own faults
// (SIGSEGV, SIGABRT, ...) and the terminal's signals (unblocked, so that a
// background job stops before it touches the terminal) get their handlers at
// once; the others theirs after the first write_all() or before the first
// read_stdin() or wait_for(), whichever comes first: until then those signals
// are blocked, so that one that comes meanwhile is acted on then, the
// terminal restored first. The first screen goes out without waiting for the
// many calls that takes.
void guard_terminal(void (*emergency_restore)());

// Whether the signal is one of the terminal's own (a new size, stopping and
// going on), which the console acts on; the others stop the program.
bool is_terminal_signal(int signal);

// A noted signal, taken once (0 when none). Each signal is noted on its own,
// so one that arrives while another is pending is not lost.
int take_pending_signal();

// Stops the process as `signal` (SIGTSTP, SIGTTIN or SIGTTOU) would have
// done; returns once it goes on again, or at once where the kernel discards
// the stop (a process group with no shell above it in its session). A SIGCONT
// that came with it is taken.
void stop_as_by(int signal);

// Waits until `fd` (-1: none) has one of the poll() `events`, a signal is
// noted, or `timeout_ms` passes (-1: no limit); says which came first.
enum class Ready { fd, signal, timeout };
Ready wait_for(int fd, short events, int timeout_ms);

// The monotonic clock, in milliseconds.
long long now_ms();

// Runs `call`, a system call that may wait on something poll() cannot watch
// (flock()), until it ends by itself (Ready::fd, with its result in `result`
// and its errno kept), a noted signal comes (Ready::signal) or `deadline`
// passes on now_ms()'s clock (Ready::timeout). `call` waits: a timer
// interrupts it at the deadline, and at once when a signal is noted, also one
// that came just before it began. The timer's SIGALRM is caught and let
// through for the wait whatever the parent did with it.
Ready wait_in_call(long (*call)(void* context), void* context, long long deadline, long& result);

// The short fixed pause of the key wait.
void pause_briefly();

}  // namespace tallygen::platform
