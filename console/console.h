// The console redirection state and the routing of screen output: to the
// screen model while standard output is the console, else to standard output.
#pragma once
#include <cstdint>
#include <string_view>

namespace tallygen::console {

// Start-up: fixes the redirection state and the UTF-8 decision, guards the
// terminal (if one is used) against signals, puts the keyboard into raw input
// and sets up the screen (its size from the terminal that shows it, if any).
// False, with nothing changed, when a standard handle is a terminal that
// cannot show the screen.
bool start();
// End: the bytes of standard input read ahead are given back, and the terminal
// shows the cursor again and gets back its own settings. After it nothing is
// drawn any more. The emergency form is async-signal-safe, for a dying process.
void restore();
void restore_emergency();

// Acts on every signal noted since the last call. The terminal's own are the
// console's: a new size draws the whole screen anew; SIGTSTP, SIGTTIN and
// SIGTTOU hand the terminal back as found and stop the program, which takes it
// again and draws the screen anew when it goes on (SIGCONT), or at once when
// the kernel discarded the stop; a SIGCONT alone (after SIGSTOP) does the
// same. A stop signal
// goes to core::act_on_stop_signal(), which throws while the program runs.
// Returns true when, the program ending, one asked it to stop.
bool act_on_signals();

// The key wait's keys: those typed ahead are dropped, then one key is read
// (false when a signal came first).
bool both_handles_console();
void discard_typeahead();
bool read_any_key();

bool stdin_is_console();
bool stdout_is_console();
// Whether redirected standard input, as far as it was read, held line feeds
// and no carriage return (lines that end no line here).
bool input_had_line_feeds_only();

// Screen character output, following redirection.
void out_byte(std::uint8_t byte);
void out_text(std::string_view text);
void out_line_end();
void bell();
// Columns used on the current line: the cursor column - 1, or under
// redirected output the redirected column - 1.
int out_used_columns();
// Ends an operation. What it gathered stays gathered for send(), redirected
// bytes only up to a limit (16 KiB) that a long run's output does not pass.
void end_operation();
// Sends all that was gathered, in one write for the screen and one for
// redirected standard output: before the program waits for a key or for
// input, pauses, writes to a device, or ends.
void send();

}  // namespace tallygen::console
