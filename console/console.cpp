#include "console/console.h"

#include <string>

#include "console/line_editor.h"
#include "console/redirected_input.h"
#include "console/screen.h"
#include "console/testing.h"
#include "frame/frame.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tallygen::console {
namespace {

struct State {
  bool input_is_console = false;
  bool output_is_console = false;
  int redirected_column = 1;  // counted from 1, 8 bits
  std::string pending;        // redirected bytes of the running operation
  std::string* capture = nullptr;
  bool ended = false;  // the terminal was handed back for good
};
State state;

void set_column(int column) { state.redirected_column = column & 0xFF; }

void redirected_byte(std::uint8_t byte) {
  switch (byte) {
    case 0: return;
    case 10:
    case 13:
      state.pending += "\r\n";
      set_column(1);
      return;
    case 11:
    case 12:
      state.pending.push_back(static_cast<char>(byte));
      set_column(1);
      return;
    case 9:
      state.pending.push_back('\t');
      set_column((((state.redirected_column - 1) & 0xFF) / 8 + 1) * 8 + 1);  // the next tab stop
      return;
    default:
      state.pending.push_back(static_cast<char>(byte));
      set_column(state.redirected_column + 1);
  }
}

}  // namespace

bool can_start() {
  if (!platform::is_terminal(0) && !platform::is_terminal(1)) return true;
  return platform::terminal::can_move_cursor();
}

// 1. Each standard handle is the console when it is a terminal.
// 2. UTF-8 or not, for the keys and the glyphs alike, from the locale's name.
// 3. The keyboard in raw input mode.
// 4. The screen, its size from the terminal that shows it: standard output's
//    or, with that redirected, standard input's, which may have been opened for
//    reading only.
void start() {
  set_redirection(platform::is_terminal(0), platform::is_terminal(1));
  state.ended = false;
  const bool utf8 = platform::locale_is_utf8();
  platform::set_utf8(utf8);
  if (state.input_is_console) platform::enter_raw_input(0);
  int fd = state.output_is_console  ? 1
           : state.input_is_console ? platform::terminal::writable(0)
                                    : -1;
  platform::terminal::attach(fd);
  int columns = 80, rows = 25;
  platform::terminal::size(columns, rows);
  screen::init(columns, rows);
}

// First standard input's offset goes just after the bytes taken: every end
// passes here.
void restore() {
  leave_rest_of_redirected_input();
  suspend();
  state.ended = true;
}

void restore_emergency() {
  leave_rest_of_redirected_input();
  platform::terminal::restore_emergency();
  platform::restore_input_emergency();
}

void suspend() {
  send();
  platform::terminal::restore();
  platform::leave_raw_input();
}

// Raw input again also after a stop that did not pass through suspend()
// (SIGSTOP): the terminal may have been used by another program meanwhile.
void resume() {
  if (state.ended) return;
  if (state.input_is_console) platform::enter_raw_input(0);
  redraw();
}

void redraw() {
  if (state.ended) return;
  screen::redraw();
  send();
}

bool both_handles_console() { return state.input_is_console && state.output_is_console; }

void show_text(std::string_view text) {
  out_text(text);
  flush();
}

void show_new_line() {
  out_line_end();
  flush();
}

void discard_typeahead() { keyboard_key_source().discard_typeahead(); }
bool read_any_key() {
  send();
  return keyboard_key_source().read_key() != platform::key_interrupted;
}

bool stdin_is_console() { return state.input_is_console; }
bool stdout_is_console() { return state.output_is_console; }
bool input_had_line_feeds_only() {
  return !state.input_is_console && redirected_input_had_line_feeds_only();
}

void out_byte(std::uint8_t byte) {
  if (state.output_is_console)
    screen::put_character(byte);
  else
    redirected_byte(byte);
}

void out_text(std::string_view text) {
  for (char c : text) out_byte(static_cast<std::uint8_t>(c));
}

// Redirected, the bell is one more byte of the operation's output (the column
// stays); on the console it rings after what the screen has gathered.
void bell() {
  if (state.output_is_console) {
    flush();
    screen::bell();
  } else {
    state.pending.push_back('\a');
  }
}

void out_line_end() {
  if (state.output_is_console)
    screen::next_row();
  else
    redirected_byte(13);
}

int out_used_columns() {
  // The redirected column is 8 bits wide, and so is what is computed from it.
  return state.output_is_console ? screen::cursor_column() - 1
                                 : (state.redirected_column - 1) & 0xFF;
}

namespace {

// Sends the redirected bytes; false when a signal stopped it.
bool send_redirected() {
  if (state.capture) {
    state.capture->append(state.pending);
    state.pending.clear();
  } else if (!state.pending.empty()) {
    std::string_view rest = state.pending;
    bool complete = platform::write_all(1, rest);
    state.pending.erase(0, state.pending.size() - rest.size());
    return complete;
  }
  return true;
}

}  // namespace

// Output that a signal stopped is the signal's to act on; once the program is
// ending, what cannot go out at once is dropped, so the next try completes.
void flush() {
  while (!send_redirected()) frame::check_signals();
}

void send() {
  flush();
  while (!screen::flush()) frame::check_signals();
}

void set_redirection(bool stdin_console, bool stdout_console) {
  state.input_is_console = stdin_console;
  state.output_is_console = stdout_console;
  state.redirected_column = 1;
  state.pending.clear();
  start_redirected_input(stdin_console);
}

void capture_redirected_output(std::string* sink) { state.capture = sink; }

}  // namespace tallygen::console
