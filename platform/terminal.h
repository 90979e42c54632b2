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
// Whether the terminal (TERM) can take the sequences that draw the screen: a
// "dumb" one cannot.
bool can_move_cursor();
// A descriptor open for writing on the terminal at `fd`: `fd` itself unless it
// was opened for reading only, then the terminal's device opened anew
// (`fd` when that fails).
int writable(int fd);

// The terminal's size, 80 x 25 when it cannot be had; each at most 255.
void size(int& columns, int& rows);

// Prepares the terminal for a screen of `rows` rows whose last row is the key
// line: the scroll region is every row but the last. The terminal's cursor is
// left where it is until something is drawn.
void begin_screen(int columns, int rows);

// Draws `count` bytes as glyphs from row, col (counted from 1) on one row. The
// renderer keeps what the terminal shows and, at flush, sends only the cells that
// differ, by the fewest bytes it finds (the terminal's insert, delete and erase
// among them).
void put(int row, int col, const std::uint8_t* bytes, std::size_t count);
// Scrolls the rows above the key line up by one; the bottom one comes in blank.
void scroll_up();
// Blanks one whole row.
void clear_row(int row);
// Blanks every row, the key line included; the cursor ends at row 1, column 1.
void clear_all();
// Where the terminal's cursor should rest after the next flush; a column past
// the last one rests on the last one.
void place_cursor(int row, int col);
// Cursor visibility and shape: underline (overwrite) or block (insert). Both
// are sent at flush, and only when they differ from what the terminal has.
void show_cursor(bool insert_shape);
void hide_cursor();
// The terminal no longer shows the screen (its size changed, or it was handed
// back for a while): until begin_repaint(), drawing sends nothing.
void invalidate();
bool stale();
// Starts drawing the whole screen anew on a blank terminal: at the top left
// when the terminal is at least as large as the screen, else the part of the
// screen that holds the cursor, clipped to the terminal (drawn anew whenever
// it scrolls, blanks or the cursor leaves it). The screen's own size stays.
void begin_repaint();

// Sends what was gathered, in one write. False when a signal stopped it
// before all was sent; the rest goes first at the next flush.
bool flush();

// Puts the terminal back as it was found: scroll region, auto-wrap, cursor
// shape, visible cursor. The cursor stays where the program left it.
void restore();
// The same, async-signal-safe, for a dying process.
void restore_emergency();

}  // namespace tallygen::platform::terminal
