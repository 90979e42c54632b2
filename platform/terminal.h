// The terminal that shows the screen. The renderer keeps only a shadow of what
// the terminal shows; handed a view of the screen, it sends what differs, by
// the fewest bytes it finds (the terminal's insert, delete and erase among
// them), gathered and sent in one write at flush(). With no terminal attached
// every call does nothing.
#pragma once
#include <cstdint>

namespace tallygen::platform::terminal {

// Shows the screen on the terminal at `fd` (-1: none). Glyphs go out as UTF-8
// or as raw bytes as platform::utf8() says.
void attach(int fd);
// Whether the terminal (TERM) can take the sequences that draw the screen: a
// "dumb" one cannot, nor one that takes no ANSI sequences (vt52, adm3a, ...).
bool can_move_cursor();
// A descriptor open for writing on the terminal at `fd`: `fd` itself unless it
// was opened for reading only, then the terminal's device opened anew
// (`fd` when that fails).
int writable(int fd);

// The terminal's size, 80 x 25 when it cannot be had; each at most 255.
inline constexpr int max_screen_columns = 255;
void size(int& columns, int& rows);

// One cell of the screen: a code page 437 character and its colours.
struct Cell {
  std::uint8_t character;
  std::uint8_t attribute;
};
// The attribute of a cell nothing was written to since the screen began: the
// terminal may show anything there, and it is left as it is (until the whole
// terminal is blanked, which makes it a blank like any other).
inline constexpr std::uint8_t unwritten = 0x00;

enum class CursorShape : std::uint8_t { terminal_default, block, underline };

// What the screen should show, read when it is handed over; the renderer keeps
// nothing of it but what it sent.
struct ScreenView {
  const Cell* cells;  // rows x columns, row by row
  int columns;
  int rows;
  // The cursor, counted from 1; a column past the last one rests on the last one.
  int cursor_row;
  int cursor_column;
  bool cursor_visible;
  CursorShape cursor_shape;  // the one last shown, kept while hidden
  unsigned cursor_requests;  // how often the screen asked to show or hide it
  // A whole row was blanked since the last flush (a clipped view is then drawn
  // anew, as it is when the screen scrolls or clears).
  bool row_blanked;
};

// Asks the terminal for its own cursor shape (DECRQSS), where its family
// answers, and then for its device attributes (DA1), whose answer comes last;
// true when it asked. The answers come back as input, which the keyboard
// drops, handing the shape to note_cursor_style(), and the end puts that
// shape back instead of the default. Only for a terminal the program also
// reads, with no key waiting, so that the answers come before any key typed
// after the first screen showed.
bool ask_cursor_style();
// The terminal's cursor style as it reported it (DECSCUSR's 0 to 6).
void note_cursor_style(int style);

// Prepares the terminal for a screen of `rows` rows whose last row is the key
// line: the scroll region is every row but the last. The terminal's cursor is
// left where it is until something is drawn.
void begin_screen(int columns, int rows);
// The rows above the key line scroll up by one: what `before` shows that the
// terminal does not is drawn first, then the terminal scrolls them itself.
void scroll_up(const ScreenView& before);
// Blanks every row, the key line included; the cursor ends at row 1, column 1.
void clear_all();

// The terminal no longer shows the screen (its size changed, or it was handed
// back for a while): the next flush draws the whole screen anew on a blank
// terminal, at the top left when the terminal is at least as large as the
// screen, else the part of the screen that holds the cursor, clipped to the
// terminal (drawn anew whenever it scrolls, blanks or the cursor leaves it).
// The screen's own size stays.
void invalidate();

// Sends what `screen` shows that the terminal does not, the cursor where it
// should rest, and its look (only when that changed), in one write. False when
// a signal stopped it before all was sent; the rest goes first at the next flush.
bool flush(const ScreenView& screen);

// Puts the terminal back as it was found: scroll region, auto-wrap, cursor
// shape, visible cursor. The cursor stays where the last flush left it, and
// visible until the screen next asks to show or hide it.
void restore();
// The same, async-signal-safe, for a dying process.
void restore_emergency();

}  // namespace tallygen::platform::terminal
