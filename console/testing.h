// The console's seams: only tests and fuzz targets call them. The console's
// own files that define them, beside the state they reach, include this too.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/terminal.h"

namespace tallygen::console {

struct KeySource;  // console/line_editor.h

// The redirection state without touching any terminal, and the redirected
// bytes captured instead of written (nullptr: written to standard output).
void set_redirection(bool stdin_console, bool stdout_console);
void capture_redirected_output(std::string* sink);

// The key source for the following lines; use_default_key_source() goes back
// to the keyboard or redirected standard input.
void set_key_source(const KeySource& source);
void use_default_key_source();

// While a line is being read: whether insert mode is on, which the block
// cursor shows (false outside read_line).
bool insert_mode_on();

// The line being read (active false outside read_line): its text so far, the
// cursor, and the screen place of its first position, which scrolling may have
// moved above row 1.
struct LineInEditing {
  bool active = false;
  std::string_view text;
  std::size_t cursor = 0;
  int start_row = 0, start_column = 0;
};
LineInEditing line_in_editing();

// How a scanned field becomes a text value (nullptr: an ordinary copy), so
// that a test can make text storage run short during the scan.
void set_field_text_maker(core::Text (*maker)(std::string_view characters));

}  // namespace tallygen::console

namespace tallygen::console::screen {

// One cell of the screen model, as the renderer reads it, and the characters
// of one row as bytes.
using Cell = platform::terminal::Cell;
Cell cell(int row, int column);
std::string row_text(int row);

}  // namespace tallygen::console::screen
