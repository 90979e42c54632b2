// The console redirection state and the routing of screen output: to the
// screen model while standard output is the console, else to standard output.
#pragma once
#include <cstdint>
#include <string_view>

namespace tallygen::console {

// False when a standard handle is a terminal that cannot show the screen.
bool can_start();
// Start-up: fixes the redirection state and the UTF-8 decision, puts the
// keyboard into raw input and sets up the screen (its size from the terminal
// that shows it, if any).
void start();
// End: the bytes of standard input read ahead are given back, and the terminal
// shows the cursor again and gets back its own settings. The emergency form is
// async-signal-safe, for a dying process.
void restore();
void restore_emergency();
// The same for a while (the program is stopped from outside), and the terminal
// taken again with the whole screen drawn anew when it goes on; or the screen
// drawn anew after the terminal's size changed. After restore() nothing is
// drawn any more.
void suspend();
void resume();
void redraw();

// The frame's texts, gathered like any screen output, and its key wait.
bool both_handles_console();
void show_text(std::string_view text);
void show_new_line();
void discard_typeahead();
bool read_any_key();  // false when a signal came first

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
// Ends an operation: the redirected bytes it gathered go out, while the
// screen's changes stay gathered for send().
void flush();
// Sends all that was gathered, the screen's changes in one write: before the
// program waits for a key, pauses or ends.
void send();

}  // namespace tallygen::console
