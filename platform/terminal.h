// The terminal that shows the screen: drawing primitives over xterm/VT sequences.
// Output is gathered and sent in one write at flush(). With no terminal attached
// every call does nothing, so the screen model alone is kept.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tallygen::platform::terminal {

// Shows the screen on the terminal at `fd` (-1: none). With `utf8` the code
// page 437 bytes are sent as their Unicode characters, else as raw bytes.
void attach(int fd, bool utf8);
bool attached();

// The terminal's size, 80 x 25 when it cannot be had; each at most 255.
void size(int& columns, int& rows);

// Prepares the terminal for a screen of `rows` rows whose last row is the key
// line: the scroll region is every row but the last.
void begin_screen(int columns, int rows);

// Draws `count` bytes as glyphs from row, col (counted from 1) on one row.
void put(int row, int col, const std::uint8_t* bytes, std::size_t count);
// Scrolls the rows above the key line up by one; the bottom one comes in blank.
void scroll_up();
// Blanks one whole row.
void clear_row(int row);
// Where the terminal's cursor should rest after the next flush.
void place_cursor(int row, int col);
// Cursor visibility and shape: underline (overwrite) or block (insert).
void show_cursor(bool insert_shape);
void hide_cursor();
// Sends what was gathered, in one write.
void flush();

// Puts the terminal back as it was found: scroll region, cursor shape, visible cursor.
void restore();
// The same, async-signal-safe, for a dying process.
void restore_emergency();

}  // namespace tallygen::platform::terminal
