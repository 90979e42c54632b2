#include "console/screen.h"

#include <algorithm>
#include <vector>

#include "platform/process.h"
#include "platform/terminal.h"

namespace tallygen::console::screen {
namespace term = platform::terminal;

namespace {

struct State {
  int columns = 80;
  int rows = 25;
  int row = 1;
  int column = 1;
  bool key_line = false;
  std::vector<Cell> cells = std::vector<Cell>(80 * 25, Cell{' ', blank_attribute});
};
State screen;

Cell& at(int row, int column) {
  return screen.cells[static_cast<std::size_t>((row - 1) * screen.columns + column - 1)];
}

void blank_cells(int row) { std::fill_n(&at(row, 1), screen.columns, Cell{' ', blank_attribute}); }

void scroll_viewport() {
  int last = viewport_rows();
  std::copy(&at(2, 1), &at(last, 1) + screen.columns, &at(1, 1));
  blank_cells(last);
  term::scroll_up();
}

// The labels of the key line, drawn over a blank row: ten of 8 columns each, the
// key number and then its text, which is empty for every key of this system.
void draw_key_labels() {
  int row = screen.rows;
  for (int key = 1; key <= 10; ++key) {
    int column = (key - 1) * 8 + 1;
    std::string label = std::to_string(key);
    for (char c : label) {
      if (column > screen.columns) return;
      at(row, column) = Cell{static_cast<std::uint8_t>(c), text_attribute};
      term::put(row, column, &at(row, column).character, 1);
      ++column;
    }
  }
}

void draw_key_line() {
  blank_cells(screen.rows);
  term::clear_row(screen.rows);
  if (screen.key_line) draw_key_labels();
}

// Blanks up to the next tab stop (columns 9, 17, ...) or the end of the line;
// at least one.
void tab() {
  do put_glyph(' ');
  while ((screen.column - 1) % 8 != 0 && screen.column <= screen.columns);
}

void cursor_right() {
  if (screen.column < screen.columns) {
    ++screen.column;
  } else if (screen.row < viewport_rows()) {
    ++screen.row;
    screen.column = 1;
  }
}

void cursor_left() {
  if (screen.column > 1) {
    screen.column = std::min(screen.column - 1, screen.columns);
  } else if (screen.row > 1) {
    --screen.row;
    screen.column = screen.columns;
  }
}

// Every row as the model holds it, blanks at the end left out.
void repaint() {
  term::begin_repaint();
  for (int row = 1; row <= screen.rows; ++row) {
    int end = screen.columns;
    while (end > 0 && at(row, end).character == ' ') --end;
    std::vector<std::uint8_t> characters;
    for (int column = 1; column <= end; ++column) characters.push_back(at(row, column).character);
    term::put(row, 1, characters.data(), characters.size());
  }
}

}  // namespace

void init(int columns, int rows) {
  screen = State{};
  screen.columns = columns;
  screen.rows = rows;
  screen.cells.assign(static_cast<std::size_t>(columns * rows), Cell{' ', blank_attribute});
  term::begin_screen(columns, rows);
}

int columns() { return screen.columns; }
int rows() { return screen.rows; }
int viewport_rows() { return screen.rows - 1; }
int cursor_row() { return screen.row; }
int cursor_column() { return screen.column; }

void set_cursor(int row, int column) {
  screen.row = row;
  screen.column = column;
}

Cell cell(int row, int column) { return at(row, column); }

std::string row_text(int row) {
  std::string text;
  for (int column = 1; column <= screen.columns; ++column)
    text.push_back(static_cast<char>(at(row, column).character));
  return text;
}

void put_glyph(std::uint8_t byte) {
  if (screen.column > screen.columns) next_row();
  Cell& target = at(screen.row, screen.column);
  target = Cell{byte, text_attribute};
  term::put(screen.row, screen.column, &target.character, 1);
  ++screen.column;
}

void put_character(std::uint8_t byte) {
  switch (byte) {
    case 7: bell(); break;
    case 9: tab(); break;
    case 10:
    case 13: next_row(); break;
    case 11: set_cursor(1, 1); break;
    case 12: clear(); break;
    case 28: cursor_right(); break;
    case 29: cursor_left(); break;
    case 30:
      if (screen.row > 1) --screen.row;
      break;
    case 31:
      if (screen.row < viewport_rows()) ++screen.row;
      break;
    default: put_glyph(byte); break;
  }
}

void next_row() {
  screen.column = 1;
  if (screen.row >= viewport_rows()) {
    scroll_viewport();
    screen.row = viewport_rows();
  } else {
    ++screen.row;
  }
}

void clear() {
  for (int row = 1; row <= screen.rows; ++row) blank_cells(row);
  term::clear_all();
  if (screen.key_line) draw_key_labels();
  set_cursor(1, 1);
}

void bell() {
  flush();
  platform::write_stdout("\a");
}

void set_key_line(bool on) {
  screen.key_line = on;
  draw_key_line();
}

bool key_line_on() { return screen.key_line; }

void show_cursor(bool insert_shape) { term::show_cursor(insert_shape); }
void hide_cursor() { term::hide_cursor(); }

bool flush() {
  term::place_cursor(screen.row, screen.column);
  if (term::stale()) repaint();
  return term::flush();
}

void redraw() {
  term::invalidate();
  flush();
}

}  // namespace tallygen::console::screen
