#include "console/screen.h"

#include <algorithm>
#include <string>
#include <vector>

#include "console/testing.h"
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
  bool cursor_visible = false;
  term::CursorShape cursor_shape = term::CursorShape::terminal_default;
  unsigned cursor_requests = 0;
  bool row_blanked = false;  // since the last flush
  // Blank at start, but unwritten: the terminal may keep what it shows there
  // (init() makes them).
  std::vector<Cell> cells;
};
constinit State screen;

// Rows and columns count from 1, stored row by row: with 80 columns, row 2, column 1 is index 80.
// Column 81 of row 1 would land on that same cell, so a full line must wrap before it is written.
Cell& at(int row, int column) {
  return screen.cells[static_cast<std::size_t>((row - 1) * screen.columns + column - 1)];
}

void blank_cells(int row) { std::fill_n(&at(row, 1), screen.columns, Cell{' ', blank_attribute}); }

term::ScreenView view() {
  return {.cells = screen.cells.data(),
          .columns = screen.columns,
          .rows = screen.rows,
          .cursor_row = screen.row,
          .cursor_column = screen.column,
          .cursor_visible = screen.cursor_visible,
          .cursor_shape = screen.cursor_shape,
          .cursor_requests = screen.cursor_requests,
          .row_blanked = screen.row_blanked};
}

// The terminal scrolls too, after it was shown the rows as they are before.
void scroll_viewport() {
  term::scroll_up(view());
  int last = viewport_rows();
  // Copying forwards is sound although the ranges overlap, because the destination starts before
  // the source. With 25 rows, rows 2 to 24 move up, row 24 is blanked and the key line in row 25
  // stays.
  std::copy(&at(2, 1), &at(last, 1) + screen.columns, &at(1, 1));
  blank_cells(last);
}

// The labels of the key line, drawn over a blank row: ten of 8 columns each, the
// key number and then its text, which is empty for every key of this system.
void draw_key_labels() {
  int row = screen.rows;
  for (int key = 1; key <= 10; ++key) {
    int column = (key - 1) * 8 + 1;
    std::string label = std::to_string(key);
    for (char c : label) {
      // On a 40-column screen the label of key 6 would start at column 41, so drawing ends there.
      if (column > screen.columns) return;
      at(row, column) = Cell{static_cast<std::uint8_t>(c), text_attribute};
      ++column;
    }
  }
}

void draw_key_line() {
  blank_cells(screen.rows);
  screen.row_blanked = true;
  if (screen.key_line) draw_key_labels();
}

// Blanks up to the next tab stop (columns 9, 17, ...) or the end of the line;
// at least one.
void tab() {
  // Testing after the write gives a full step from a tab stop: column 9 goes to 17. From 73 it
  // stops at 81, the full line, without wrapping.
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
    // A full line at column 81 steps back to 80, onto its last character.
    screen.column = std::min(screen.column - 1, screen.columns);
  } else if (screen.row > 1) {
    --screen.row;
    screen.column = screen.columns;
  }
}

}  // namespace

void init(int columns, int rows) {
  std::vector<Cell> cells = std::move(screen.cells);  // its memory kept for the new screen
  screen = State{};
  screen.cells = std::move(cells);
  screen.columns = columns;
  screen.rows = rows;
  screen.cells.assign(static_cast<std::size_t>(columns * rows), Cell{' ', term::unwritten});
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

void put_glyph(std::uint8_t byte) {
  // The wrap waits for the next glyph, so filling the last cell of the viewport does not scroll by
  // itself.
  if (screen.column > screen.columns) next_row();
  at(screen.row, screen.column) = Cell{byte, text_attribute};
  ++screen.column;
}

void put_character(std::uint8_t byte) {
  switch (byte) {
    case 7: bell(); break;
    case 9: tab(); break;
    case 10:
    // Each of the two codes moves down a row, so a 13 followed by a 10 moves two.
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
  // The loop above blanked the key line's row as well, so its labels must be put back.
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

void show_cursor(bool insert_shape) {
  screen.cursor_visible = true;
  screen.cursor_shape = insert_shape ? term::CursorShape::block : term::CursorShape::underline;
  ++screen.cursor_requests;
}

void hide_cursor() {
  screen.cursor_visible = false;
  ++screen.cursor_requests;
}

bool flush() {
  const bool sent = term::flush(view());
  // Reset even when the flush was cut short.
  screen.row_blanked = false;
  return sent;
}

void redraw() {
  term::invalidate();
  flush();
}

// For tests (console/testing.h).

Cell cell(int row, int column) { return at(row, column); }

std::string row_text(int row) {
  std::string text;
  for (int column = 1; column <= screen.columns; ++column)
    text.push_back(static_cast<char>(at(row, column).character));
  return text;
}

}  // namespace tallygen::console::screen
