#include "console/line_editor.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/redirected_input.h"
#include "console/screen.h"
#include "console/testing.h"
#include "core/error.h"
#include "core/stop.h"
#include "platform/ascii.h"
#include "platform/keyboard.h"
#include "platform/process.h"

namespace tallygen::console {
namespace {
using enum platform::Key;

constexpr std::size_t max_line_length = 255;
constexpr std::size_t max_run_length = 16;

// One line being edited. The screen position of text position 0 is kept so
// that every position can be found on the screen; it moves up a row whenever
// the viewport scrolls under the line.
struct Line {
  std::string text;
  std::size_t cursor = 0;
  bool insert = false;
  std::string run;  // typed characters not yet put into the text
  bool accepted = false;
  bool echo = false;  // the line is shown on the screen
  int start_row = 1;
  int start_column = 1;
};

struct State {
  Line* editing = nullptr;  // the line being read
  KeySource chosen_source{};
  bool source_chosen = false;  // a test's key source instead of the default one
};
State editor;

// ---- Where the line shows on the screen ----

void screen_position(const Line& line, std::size_t at, int& row, int& column) {
  int offset = line.start_column - 1 + static_cast<int>(at);
  row = line.start_row + offset / screen::columns();
  column = offset % screen::columns() + 1;
}

// Puts the screen cursor on text position `at`; a position below the viewport
// first scrolls it up, taking the line's start with it.
void move_to(Line& line, std::size_t at) {
  int row = 0, column = 0;
  screen_position(line, at, row, column);
  while (row > screen::viewport_rows()) {
    screen::set_cursor(screen::viewport_rows(), 1);
    screen::next_row();
    --line.start_row;
    --row;
  }
  screen::set_cursor(std::max(row, 1), column);
}

void show_glyph(Line& line, std::size_t at, std::uint8_t byte) {
  move_to(line, at);
  int row = 0, column = 0;
  screen_position(line, at, row, column);
  if (row >= 1) screen::put_glyph(byte);  // a row scrolled off the top is gone
}

// Rests the screen cursor on the line's cursor. A cursor that would rest just
// past the last column shows at the first column of the next row: the
// character under it (a blank at the end of the text) is written there again.
void rest_cursor(Line& line) {
  if (!line.echo) return;
  move_to(line, line.cursor);
  bool after_full_row = screen::cursor_column() == 1 && (line.cursor > 0 || line.start_column > 1);
  if (!after_full_row) return;
  std::size_t at = line.cursor;
  show_glyph(line, at, at < line.text.size() ? static_cast<std::uint8_t>(line.text[at]) : ' ');
  move_to(line, at);
}

// Shows the text again from `from` to its end, blanks over the positions it
// lost (it was `old_length` long), then rests the cursor. Control codes of the
// text show as glyphs.
void redisplay(Line& line, std::size_t from, std::size_t old_length) {
  if (line.echo) {
    std::size_t end = std::max(line.text.size(), old_length);
    for (std::size_t at = from; at < end; ++at)
      show_glyph(line, at, at < line.text.size() ? static_cast<std::uint8_t>(line.text[at]) : ' ');
  }
  rest_cursor(line);
}

// The line starts where the prompt left the cursor; a prompt that ended at the
// right edge leaves it past the last column, so the line starts on the next row.
void start_line(Line& line) {
  line.echo = console::stdin_is_console() || console::stdout_is_console();
  if (!line.echo) return;
  if (screen::cursor_column() > screen::columns()) {
    screen::put_glyph(' ');  // goes to a new row first, scrolling at the bottom
    screen::set_cursor(screen::cursor_row(), 1);
  }
  line.start_row = screen::cursor_row();
  line.start_column = screen::cursor_column();
}

void ring_bell() { console::bell(); }

// ---- Changing the text ----

// Puts `characters` at the cursor: moving the rest right in insert mode, over
// the text from the cursor on in overwrite mode (lengthening it where they reach
// past its end). When the text would become longer than 255 characters nothing
// is taken and the bell sounds.
void put_at_cursor(Line& line, std::string_view characters) {
  std::size_t at = line.cursor, old_length = line.text.size(), n = characters.size();
  std::size_t new_length = line.insert ? old_length + n : std::max(old_length, at + n);
  if (new_length > max_line_length) {
    ring_bell();
    return;
  }
  if (line.insert)
    line.text.insert(at, characters);
  else
    line.text.replace(at, std::min(n, old_length - at), characters);
  line.cursor = at + n;
  redisplay(line, at, old_length);
}

void insert_run(Line& line) {
  if (line.run.empty()) return;
  put_at_cursor(line, line.run);
  line.run.clear();
}

void erase(Line& line, std::size_t from, std::size_t count) {
  std::size_t old_length = line.text.size();
  line.text.erase(from, count);
  line.cursor = from;
  redisplay(line, from, old_length);
}

void move_cursor(Line& line, std::size_t to) {
  line.cursor = to;
  rest_cursor(line);
}

// Moves the cursor to the end of the text, showing the rest of the line again.
void show_to_end(Line& line) {
  std::size_t from = line.cursor;
  line.cursor = line.text.size();
  redisplay(line, from, line.text.size());
}

bool word_character(char c) { return platform::is_ascii_letter_or_digit(c); }

// ---- The key actions ----

void type_character(Line& line, int key) {
  if (line.run.size() == max_run_length) insert_run(line);
  line.run.push_back(static_cast<char>(key));
}

void accept(Line& line, int) {
  show_to_end(line);
  line.accepted = true;
}

void backspace(Line& line, int) {
  if (line.cursor > 0)
    erase(line, line.cursor - 1, 1);
  else if (!line.text.empty())
    erase(line, 0, 1);
}

void delete_under_cursor(Line& line, int) {
  if (line.cursor < line.text.size()) erase(line, line.cursor, 1);
}

void switch_insert(Line&, int) {}  // the mode column does the switching

// Tab stops count from the first character of the line.
void tab(Line& line, int) { put_at_cursor(line, std::string(8 - line.cursor % 8, ' ')); }

void left(Line& line, int) {
  if (line.cursor > 0) move_cursor(line, line.cursor - 1);
}

void right(Line& line, int) {
  if (line.cursor < line.text.size())
    move_cursor(line, line.cursor + 1);
  else
    type_character(line, ' ');
}

void to_start(Line& line, int) { move_cursor(line, 0); }
void to_end(Line& line, int) { move_cursor(line, line.text.size()); }

// Over what is not a letter or digit, then over letters and digits: onto the
// first character of that word.
void word_left(Line& line, int) {
  std::size_t at = line.cursor;
  while (at > 0 && !word_character(line.text[at - 1])) --at;
  while (at > 0 && word_character(line.text[at - 1])) --at;
  move_cursor(line, at);
}

// Over letters and digits, then over the rest: onto the first character of the next word.
void word_right(Line& line, int) {
  std::size_t at = line.cursor, length = line.text.size();
  while (at < length && word_character(line.text[at])) ++at;
  while (at < length && !word_character(line.text[at])) ++at;
  move_cursor(line, at);
}

void delete_to_end(Line& line, int) { erase(line, line.cursor, line.text.size() - line.cursor); }
void erase_line(Line& line, int) { erase(line, 0, line.text.size()); }
void nothing(Line&, int) {}
void bell_key(Line&, int) { ring_bell(); }

// The key line flips and is redrawn at once; the screen cursor stays put.
void switch_key_line(Line& line, int) {
  if (line.echo) screen::set_key_line(!screen::key_line_on());
}

const KeySource& active_source();

// Before a break the line is shown in full and keys typed ahead go.
void end_line_for_break(Line& line) {
  show_to_end(line);
  console::end_operation();
  active_source().discard_typeahead();
}

// The Ctrl-C key takes the break path.
void break_line(Line& line, int) {
  end_line_for_break(line);
  core::request_break();
}

// The signals noted since the last key. SIGINT takes the break path too, its
// line shown first with the characters typed so far.
void act_on_signals(Line& line) {
  try {
    console::act_on_signals();
  } catch (const core::StopRequest& stop) {
    if (stop.signal == SIGINT) {
      insert_run(line);
      end_line_for_break(line);
    }
    throw;
  }
}

// ---- The key table ----

enum class Mode : std::uint8_t { kept, off, switched };

struct KeyAction {
  void (*act)(Line& line, int key);
  Mode mode;
  bool takes_run_first;  // every key inserts the run first but a typed or an ignored one
};

constexpr KeyAction typed{type_character, Mode::kept, false};
constexpr KeyAction ignored{nothing, Mode::kept, false};
constexpr KeyAction bell_action{bell_key, Mode::kept, true};
constexpr KeyAction command(void (*act)(Line&, int), Mode mode) { return {act, mode, true}; }

// Characters 0 to 31, as Ctrl with a letter gives them.
constexpr std::array<KeyAction, 32> control_keys = {
    bell_action,                             // 0  Ctrl-2
    typed,                                   // 1  Ctrl-A
    command(word_left, Mode::off),           // 2  Ctrl-B
    command(break_line, Mode::kept),         // 3  Ctrl-C
    typed,                                   // 4  Ctrl-D
    command(delete_to_end, Mode::off),       // 5  Ctrl-E
    command(word_right, Mode::off),          // 6  Ctrl-F
    bell_action,                             // 7  Ctrl-G
    command(backspace, Mode::kept),          // 8  Backspace, Ctrl-H
    command(tab, Mode::kept),                // 9  Tab, Ctrl-I
    command(nothing, Mode::off),             // 10 Ctrl-J, the line feed
    command(to_start, Mode::off),            // 11 Ctrl-K
    bell_action,                             // 12 Ctrl-L
    command(accept, Mode::off),              // 13 Enter, Ctrl-M
    command(to_end, Mode::off),              // 14 Ctrl-N
    typed,                                   // 15 Ctrl-O
    typed,                                   // 16 Ctrl-P
    typed,                                   // 17 Ctrl-Q
    command(switch_insert, Mode::switched),  // 18 Ctrl-R
    typed,                                   // 19 Ctrl-S
    command(switch_key_line, Mode::kept),    // 20 Ctrl-T
    command(erase_line, Mode::off),          // 21 Ctrl-U
    typed,                                   // 22 Ctrl-V
    typed,                                   // 23 Ctrl-W
    typed,                                   // 24 Ctrl-X
    typed,                                   // 25 Ctrl-Y
    typed,                                   // 26 Ctrl-Z
    command(erase_line, Mode::off),          // 27 Esc
    command(right, Mode::off),               // 28 Ctrl-backslash
    command(left, Mode::off),                // 29 Ctrl-]
    bell_action,                             // 30 Ctrl-^
    bell_action,                             // 31 Ctrl-_
};

const KeyAction& named_key_action(int key) {
  static const KeyAction no_effect = command(nothing, Mode::kept);
  static const KeyAction actions[] = {
      /* up */ bell_action,
      /* down */ bell_action,
      /* left */ command(left, Mode::off),
      /* right */ command(right, Mode::off),
      /* home */ command(to_start, Mode::off),
      /* end */ command(to_end, Mode::off),
      /* insert */ command(switch_insert, Mode::switched),
      /* delete */ command(delete_under_cursor, Mode::kept),
      /* page up */ bell_action,
      /* page down */ bell_action,
      /* ctrl left */ command(word_left, Mode::off),
      /* ctrl right */ command(word_right, Mode::off),
      /* ctrl home */ bell_action,
      /* ctrl end */ command(delete_to_end, Mode::off),
      /* ctrl page up */ bell_action,
      /* ctrl page down */ bell_action,
      /* shift tab */ bell_action,
      /* ctrl break */ command(break_line, Mode::kept),
      /* ctrl print screen */ bell_action,
      /* ctrl 2 */ bell_action,
  };
  static_assert(std::size(actions) == key_f1 - key_up);
  if (key >= key_up && key < key_f1) return actions[key - key_up];
  if (key >= key_f1 && key <= key_f12) return no_effect;
  switch (key) {
    case key_modified_function:
    case key_alt_letter:
    case key_alt_digit:
    case key_not_in_code_page: return bell_action;
    default: return ignored;  // key_other and anything unknown
  }
}

const KeyAction& action_for(int key) {
  if (key >= 0 && key < 32) return control_keys[static_cast<std::size_t>(key)];
  if (key >= 32 && key <= 255) return typed;
  return named_key_action(key);
}

void act_on(Line& line, int key) {
  const KeyAction& action = action_for(key);
  if (action.takes_run_first) insert_run(line);
  action.act(line, key);
  if (action.mode == Mode::off) line.insert = false;
  if (action.mode == Mode::switched) line.insert = !line.insert;
}

// ---- Keys ----

// Redirected standard input, one byte a key: a regular file read in blocks,
// anything else one byte per read (console/redirected_input.h). A file's
// offset moves on to the end of each line as it is taken, and at the end, so a
// script can hand the rest of its input to the next program.
int redirected_key(int byte) { return byte == 0 ? 254 : byte; }  // the code 0 never enters a line
int read_redirected_byte() { return redirected_key(read_redirected_input_byte()); }

// Keys read ahead from redirected input need no wait. With standard output
// redirected too they are acted on one after another; their output goes out,
// and a signal is acted on, once they are used up (a block later at most).
// False when none was read ahead.
bool act_on_read_ahead(Line& line) {
  int byte = next_read_ahead_byte();
  if (byte < 0) return false;
  do {
    act_on(line, redirected_key(byte));
  } while (!line.accepted && (byte = next_read_ahead_byte()) >= 0);
  return true;
}

const KeySource& active_source() {
  if (editor.source_chosen) return editor.chosen_source;
  return console::stdin_is_console() ? keyboard_key_source() : redirected_key_source();
}

// What changed since the last wait goes out in one write before this one. Only
// the keyboard shows the cursor while it waits.
int wait_for_key(const Line& line, const KeySource& keys) {
  bool keyboard = console::stdin_is_console();
  if (keyboard) screen::show_cursor(line.insert);
  console::send();
  int key = keys.read_key();
  if (keyboard) screen::hide_cursor();
  return key;
}

struct EditingGuard {
  explicit EditingGuard(Line& line) { editor.editing = &line; }
  ~EditingGuard() { editor.editing = nullptr; }
  EditingGuard(const EditingGuard&) = delete;
  EditingGuard& operator=(const EditingGuard&) = delete;
};

}  // namespace

void set_key_source(const KeySource& source) {
  editor.chosen_source = source;
  editor.source_chosen = true;
}

void use_default_key_source() { editor.source_chosen = false; }

const KeySource& keyboard_key_source() {
  static const KeySource keyboard{platform::read_key, platform::key_waiting,
                                  platform::discard_typeahead};
  return keyboard;
}

const KeySource& redirected_key_source() {
  static const KeySource redirected{read_redirected_byte, redirected_input_byte_waiting,
                                    leave_rest_of_redirected_input};
  return redirected;
}

// Reading a line:
// 1. Start with an empty text, cursor 0, insert mode off, an empty run, at the
//    screen cursor (on the next row when the prompt filled its row).
// 2. Until Enter: when keys come from the console, the run is inserted as soon
//    as no further key is waiting; then wait for one key and act on it by the
//    key table. Typed characters gather in the run (inserted first when it holds
//    16); every other key but an ignored one inserts the run and then acts.
// 3. When standard output is not the console, the accepted line is written to it.
core::Text read_line() {
  const KeySource& keys = active_source();
  Line line;
  EditingGuard guard(line);
  start_line(line);
  bool keyboard = console::stdin_is_console();
  bool all_redirected = &keys == &redirected_key_source() && !console::stdout_is_console();
  // What was written before the line (its prompt) goes out before any of
  // redirected input's line is taken, also when that was read ahead: a reader
  // of the output sees each prompt before the program takes the answer. (The
  // keyboard's wait for each key sends it.)
  if (!keyboard) console::send();
  while (!line.accepted) {
    // A signal is acted on at the next key, also when reading redirected
    // input never has to wait for one (after the keys read ahead).
    act_on_signals(line);
    if (keyboard && !line.run.empty() && !keys.key_waiting()) insert_run(line);
    if (all_redirected && act_on_read_ahead(line)) continue;
    int key = wait_for_key(line, keys);
    if (key == key_interrupted) continue;
    if (key == key_end_of_input) {
      // The partial line counts as taken; characters still in the run stay
      // there, as they would until a 17th character or another key.
      leave_rest_of_redirected_input();
      show_to_end(line);
      console::end_operation();
      core::raise_error(62);
    }
    act_on(line, key);
  }
  // The line is taken before it is echoed: once it shows, the next reader of
  // the input file no longer gets it, even if the program is killed.
  leave_rest_of_redirected_input();
  if (!console::stdout_is_console()) console::out_text(line.text);
  console::end_operation();
  return std::move(line.text);
}

bool insert_mode_on() { return editor.editing != nullptr && editor.editing->insert; }

LineInEditing line_in_editing() {
  if (editor.editing == nullptr) return {};
  return {true, editor.editing->text, editor.editing->cursor, editor.editing->start_row,
          editor.editing->start_column};
}

}  // namespace tallygen::console
