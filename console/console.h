// The console redirection state and the routing of screen output: to the
// screen model while standard output is the console, else to standard output.
#pragma once
#include <cstdint>
#include <string_view>

namespace tallygen::console {

// Start-up: fixes the redirection state and sets up the screen (its size from
// the terminal that shows it, if any).
void start(bool stdin_console, bool stdout_console);
// End: the terminal shows the cursor again and gets back its own settings.
void restore();
// The same for a while (the program is stopped from outside), and the whole
// screen drawn anew afterwards, or after the terminal's size changed. After
// restore() nothing is drawn any more.
void suspend();
void redraw();

bool stdin_is_console();
bool stdout_is_console();

// Screen character output, following redirection.
void out_byte(std::uint8_t byte);
void out_text(std::string_view text);
void out_new_line();
// Columns used on the current line: the cursor column - 1, or under
// redirected output the redirected column - 1.
int out_used_columns();
// Sends what the last operation gathered (screen and redirected bytes).
void flush();

// For tests: the state without touching any terminal, and the redirected bytes
// captured instead of written (nullptr: written to standard output).
void set_redirection(bool stdin_console, bool stdout_console);
void capture_redirected_output(std::string* sink);

}  // namespace tallygen::console
