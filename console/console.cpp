#include "console/console.h"

#include <csignal>
#include <string>

#include "console/redirected_input.h"
#include "console/screen.h"
#include "console/testing.h"
#include "core/stop.h"
#include "platform/ending.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tallygen::console {
namespace {

constexpr std::size_t gathered_bytes_limit = 16 * 1024;

struct State {
  bool input_is_console = false;
  bool output_is_console = false;
  int redirected_column = 1;  // counted from 1, 8 bits
  std::string pending;        // redirected bytes of the running operation
  std::string* capture = nullptr;
};
// No code fills it before main() where the compiler builds a std::string at
// compile time (g++; clang does not with this C++ library).
State state;

// Fixes the redirection state: each standard handle is the console when it is
// a terminal (a test sets it without one).
void fix_redirection(bool stdin_console, bool stdout_console) {
  state.input_is_console = stdin_console;
  state.output_is_console = stdout_console;
  state.redirected_column = 1;
  state.pending.clear();
  start_redirected_input(stdin_console);
}

bool handed_back() { return platform::ending() == platform::Ending::terminal_back; }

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

// 1. Each standard handle is the console when it is a terminal; one that
//    cannot move the cursor (TERM=dumb) stops the start.
// 2. A terminal in use is guarded: every signal that ends the process hands
//    it back first.
// 3. UTF-8 or not, for the keys and the glyphs alike, from the locale's name.
// 4. The keyboard in raw input mode.
// 5. The screen, its size from the terminal that shows it: standard output's
//    or, with that redirected, standard input's, which may have been opened for
//    reading only.
bool start() {
  const bool input_console = platform::is_terminal(0), output_console = platform::is_terminal(1);
  if ((input_console || output_console) && !platform::terminal::can_move_cursor()) return false;
  fix_redirection(input_console, output_console);
  if (handed_back()) platform::set_ending(platform::Ending::none);  // a test starts anew
  if (input_console || output_console) platform::guard_terminal(restore_emergency);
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
  if (both_handles_console() && !platform::keys_typed_ahead() &&
      platform::terminal::ask_cursor_style())
    platform::expect_answers();
  return true;
}

namespace {

// The terminal as found while the program stands still (stopped from outside):
// the answers still due are dropped first, and the shape reported put back.
// What the screen has not sent yet is tried once, not until it goes: a job in
// the background that may not write is stopped for each try, and the whole
// screen is drawn anew when it goes on.
bool send_redirected();

void suspend() {
  send_redirected();
  screen::flush();
  platform::drop_answers_due();
  platform::terminal::restore();
  platform::leave_raw_input();
}

// The whole screen drawn anew, after the terminal's size changed.
void redraw() {
  if (handed_back()) return;
  screen::redraw();
  send();
}

// Raw input again also after a stop that did not pass through suspend()
// (SIGSTOP): the terminal may have been used by another program meanwhile.
void resume() {
  if (handed_back()) return;
  if (state.input_is_console) platform::enter_raw_input(0);
  redraw();
}

// The terminal is taken again whether a SIGCONT came or the stop was
// discarded: the program never goes on in the mode it handed back.
void stop_for_a_while(int signal) {
  suspend();
  platform::stop_as_by(signal);
  resume();
}

void act_on_terminal_signal(int signal) {
  switch (signal) {
    case SIGWINCH: redraw(); break;
    case SIGCONT: resume(); break;
    default: stop_for_a_while(signal);
  }
}

}  // namespace

// First standard input's offset goes just after the bytes taken: every end
// passes here.
void restore() {
  leave_rest_of_redirected_input();
  send();
  suspend();
  platform::set_ending(platform::Ending::terminal_back);
}

void restore_emergency() {
  leave_rest_of_redirected_input();
  platform::terminal::restore_emergency();
  platform::restore_input_emergency();
}

bool act_on_signals() {
  bool asked_to_stop = false;
  while (const int signal = platform::take_pending_signal()) {
    if (platform::is_terminal_signal(signal)) {
      act_on_terminal_signal(signal);
    } else {
      core::act_on_stop_signal(signal);
      asked_to_stop = true;
    }
  }
  return asked_to_stop;
}

bool both_handles_console() { return state.input_is_console && state.output_is_console; }

// The keyboard itself, as the line editor reads it when standard input is the console.
void discard_typeahead() { platform::discard_typeahead(); }
bool read_any_key() {
  send();
  return platform::read_key() != platform::key_interrupted;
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
    end_operation();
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
  if (!state.capture) return platform::write_all(1, state.pending);
  state.capture->append(state.pending);
  state.pending.clear();
  return true;
}

// Output that a signal stopped is the signal's to act on; once the program is
// ending, what cannot go out at once is dropped, so the next try completes.
void send_all_redirected() {
  while (!send_redirected()) act_on_signals();
}

}  // namespace

// Redirected bytes are gathered like the screen's changes, up to a size that
// keeps a long run's memory small; a test's capture takes them at once.
void end_operation() {
  if (state.capture || state.pending.size() >= gathered_bytes_limit) send_all_redirected();
}

void send() {
  send_all_redirected();
  while (!screen::flush()) act_on_signals();
}

void set_redirection(bool stdin_console, bool stdout_console) {
  fix_redirection(stdin_console, stdout_console);
}

void capture_redirected_output(std::string* sink) { state.capture = sink; }

}  // namespace tallygen::console
