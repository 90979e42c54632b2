// The screen model: a grid of cells, the cursor and its look, the text viewport
// above the key line, wrapping and scrolling. The model is the one statement of
// what the terminal should show: the renderer reads it at each flush (and just
// before each scroll) and sends what the terminal does not show yet.
#pragma once
#include <cstdint>

namespace tallygen::console::screen {

inline constexpr std::uint8_t text_attribute = 0x07;
inline constexpr std::uint8_t blank_attribute = 0x07;

// Sets up a blank screen of `columns` x `rows` (the last row is the key line)
// with the cursor at row 1, column 1.
void init(int columns, int rows);

int columns();        // the screen width, 80 in the standard mode
int rows();           // every row, the key line included
int viewport_rows();  // rows - 1: the rows that printing uses

// The cursor, counted from 1; the column may be columns() + 1: the line is full.
int cursor_row();
int cursor_column();
void set_cursor(int row, int column);

// Screen character output: acts on the control codes 7, 9, 10, 11, 12, 13 and
// 28 to 31; every other byte is written as a glyph.
void put_character(std::uint8_t byte);
// Writes the byte as a glyph at the cursor (a full line wraps first), never
// acting on it as a control code.
void put_glyph(std::uint8_t byte);
// Column 1 of the next row; on the last viewport row (or the key line) the
// viewport scrolls up by one.
void next_row();
// Blanks the viewport, redraws the key line, cursor to row 1, column 1.
void clear();
// Sounds the bell: the byte 7 to standard output, after what is on its way to the screen.
void bell();

// The key line (function-key display) on the last row, off at start.
void set_key_line(bool on);
bool key_line_on();

// The hardware cursor: shown only while a line is edited.
void show_cursor(bool insert_shape);
void hide_cursor();

// Draws the whole screen anew on the terminal (after a change of its size, or
// when it is handed back), keeping the screen's own size.
void redraw();

// Sends what changed on the screen to the terminal, in one write (before a wait,
// a pause or the end); false when a signal stopped it before all was sent.
bool flush();

}  // namespace tallygen::console::screen
