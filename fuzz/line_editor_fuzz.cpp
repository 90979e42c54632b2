// The line editor fed any stream of keys (characters, named keys, runs typed
// ahead) against the screen model, line after line. Whenever it waits for a
// key: the text holds at most 255 characters, the cursor lies within it, the
// text, the cursor and insert mode are what the key table makes of the keys
// (fuzz/line_model.h), and the screen shows exactly the text from
// the line's start, blanks after it, with the screen cursor on the line's cursor.
// A returned line holds only typed characters; under redirected output the
// accepted lines are what reaches standard output. A break (Ctrl-C, Ctrl-Break)
// and the end of the keys (62) are valid ends.
//
// Input: three bytes of settings, then strokes of two bytes each.
//   byte 0  bits 0-1 redirection (bit 0 standard input, bit 1 standard output
//           not the console); bits 2-4 the screen size; bit 5 the key line on
//   byte 1  the prompt's end column, byte 2 its row
//   stroke  kind (bits 0-1), typed ahead (bit 2), repeat (bits 2-7), value:
//           kind 0, 1  the character `value`
//           kind 2     named key number `value`
//           kind 3     the character `value` typed ahead repeat + 1 times
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "core/error.h"
#include "core/stop.h"
#include "fuzz/check.h"
#include "fuzz/line_model.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "support/layers.h"

namespace {
using namespace tallygen;
using namespace tallygen::platform;

// The checks themselves need no coverage feedback.

struct Stroke {
  int key;
  bool typed_ahead;
};

// Named keys, in the order of platform::Key: key_up to key_ctrl_2, four of the
// function keys, key_modified_function to key_not_in_code_page; then
// key_interrupted, and codes the keyboard never gives, which count as other
// special keys.
std::vector<int> named_keys_in_order() {
  std::vector<int> keys;
  for (int key = key_up; key <= key_ctrl_2; ++key) keys.push_back(key);
  keys.insert(keys.end(), {key_f1, key_f1 + 1, key_f1 + 5, key_f12});
  for (int key = key_modified_function; key <= key_not_in_code_page; ++key) keys.push_back(key);
  keys.insert(keys.end(), {key_interrupted, 0x7fff, -7});
  return keys;
}
const std::vector<int> named_keys = named_keys_in_order();

struct ScreenSize {
  int columns, rows;
};
const ScreenSize sizes[] = {{80, 25},  {80, 25}, {80, 25},  {40, 25},
                            {132, 43}, {20, 8},  {255, 60}, {16, 4}};

struct Run {
  std::vector<Stroke> strokes;
  std::size_t next = 0;
  fuzz::LineModel model;    // what the key table makes of the keys of this line
  std::size_t longest = 0;  // the longest text of this line so far
  bool echo = false;
  std::string untouched;  // the screen's characters when nothing may be shown
  int untouched_row = 0, untouched_column = 0;
};
Run run;

// The screen place of text position `at`: row (above 1 once scrolled off) and column.
CHECKER void place(const LineInEditing& line, std::size_t at, int& row, int& column) {
  long offset = line.start_column - 1 + static_cast<long>(at);
  row = line.start_row + static_cast<int>(offset / screen::columns());
  column = static_cast<int>(offset % screen::columns()) + 1;
}

bool fuzz_key_waiting() {
  return run.next < run.strokes.size() && run.strokes[run.next].typed_ahead;
}

CHECKER void check_screen(const LineInEditing& line) {
  int columns = screen::columns(), last_row = screen::viewport_rows();
  // Nothing but the line touches the cells after the prompt: past the text,
  // as far as the line ever reached, they are blank.
  run.longest = std::max(run.longest, line.text.size());
  int row = 0, column = 0;
  place(line, 0, row, column);
  for (std::size_t at = 0; at <= run.longest && row <= last_row; ++at) {
    if (row >= 1) {  // rows scrolled off the top are gone
      std::uint8_t shown = screen::cell(row, column).character;
      if (at < line.text.size())
        CHECK(shown == static_cast<std::uint8_t>(line.text[at]));
      else
        CHECK(shown == ' ');
    }
    if (++column > columns) {
      column = 1;
      ++row;
    }
  }
  // Every position of the text has been shown: none lies below the viewport.
  if (!line.text.empty()) {
    place(line, line.text.size() - 1, row, column);
    CHECK(row <= last_row);
  }
  place(line, line.cursor, row, column);
  CHECK(row <= last_row);
  CHECK(screen::cursor_row() == std::max(row, 1));
  CHECK(screen::cursor_column() == column);
}

CHECKER std::string screen_characters() {
  std::string all;
  for (int row = 1; row <= screen::rows(); ++row)
    for (int column = 1; column <= screen::columns(); ++column)
      all.push_back(static_cast<char>(screen::cell(row, column).character));
  return all;
}

CHECKER void check_untouched() {
  CHECK(screen_characters() == run.untouched);
  CHECK(screen::cursor_row() == run.untouched_row);
  CHECK(screen::cursor_column() == run.untouched_column);
}

// Before each key is handed out, the line as the keys so far have left it.
// (With nothing to show, the untouched screen is checked at the end.)
CHECKER void check_line() {
  // At the console the run goes in as soon as no further key is waiting.
  if (console::stdin_is_console() && !fuzz_key_waiting()) run.model.insert_run();
  LineInEditing line = line_in_editing();
  CHECK(line.active);
  CHECK(line.text.size() <= 255);
  CHECK(line.cursor <= line.text.size());
  CHECK(line.text == run.model.text);
  CHECK(line.cursor == run.model.cursor);
  CHECK(insert_mode_on() == run.model.insert);
  if (run.echo) check_screen(line);
}

int fuzz_read_key() {
  check_line();
  if (run.next == run.strokes.size()) return key_end_of_input;
  int key = run.strokes[run.next++].key;
  run.model.press(key);
  return key;
}

void fuzz_discard() {
  while (fuzz_key_waiting()) ++run.next;
}

const KeySource fuzz_keys{fuzz_read_key, fuzz_key_waiting, fuzz_discard};

void decode(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    std::uint8_t kind = data[i] & 3, value = data[i + 1];
    bool ahead = data[i] & 4;
    if (kind < 2) {
      run.strokes.push_back({value, ahead});
    } else if (kind == 2) {
      run.strokes.push_back({named_keys[value % std::size(named_keys)], ahead});
    } else {
      int times = (data[i] >> 2) + 1;
      for (int t = 0; t < times; ++t) run.strokes.push_back({value, t > 0});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Bells go to standard output as byte 7; keep them out of the fuzzer's log.
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null) ::dup2(::fileno(null), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  bool stdin_console = !(data[0] & 1), stdout_console = !(data[0] & 2);
  ScreenSize screen_size = sizes[(data[0] >> 2) & 7];
  run = Run{};
  decode(data + 3, size - 3);

  screen::init(screen_size.columns, screen_size.rows);
  if (data[0] & 0x20) screen::set_key_line(true);
  console::set_redirection(stdin_console, stdout_console);
  std::string written;
  console::capture_redirected_output(&written);
  set_key_source(fuzz_keys);
  while (take_pending_signal() != 0) {
  }

  // The prompt: glyphs from column 1 up to where the line starts.
  int column = data[1] % (screen_size.columns + 1) + 1;
  int row = data[2] % screen::viewport_rows() + 1;
  screen::set_cursor(row, 1);
  for (int c = 1; c < column; ++c) screen::put_glyph(static_cast<std::uint8_t>('A' + c % 26));
  run.echo = stdin_console || stdout_console;

  if (!run.echo) {
    run.untouched = screen_characters();
    run.untouched_row = screen::cursor_row();
    run.untouched_column = screen::cursor_column();
  }
  std::string accepted;
  try {
    for (;;) {
      run.model = fuzz::LineModel{};
      run.longest = 0;
      Text line = read_line();
      CHECK(!line_in_editing().active);
      CHECK(line.size() <= 255);
      CHECK(run.model.accepted && line == run.model.text);
      for (char c : line)
        CHECK(fuzz::LineModel::typed(
            static_cast<unsigned char>(c)));  // typed characters and blanks only
      accepted += line;
      if (!stdout_console) CHECK(fuzz::without_bells(written) == accepted);
      // The keyboard input statement's new line after Enter.
      if (run.echo) screen::next_row();
    }
  } catch (const StopRequest&) {
    CHECK(run.model.broke);
  } catch (const RunError& error) {
    CHECK(error.number == 62);
    CHECK(run.next == run.strokes.size());
  } catch (...) {
    CHECK(!"an exception other than a break or 62");
  }
  CHECK(!line_in_editing().active);
  if (!run.echo) check_untouched();
  if (!stdout_console) CHECK(fuzz::without_bells(written).substr(0, accepted.size()) == accepted);
  use_default_key_source();
  console::capture_redirected_output(nullptr);
  return 0;
}
