// The bytes that change what the terminal shows on one row, and that move its
// cursor: pure functions of the cells as the terminal shows them, the cells as
// they should be, the cursor and a few fixed facts of the terminal.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tallygen::platform::row_change {

// A cell is a code page 437 byte, or unknown: shown, the terminal may show
// anything there; wanted, whatever it shows may stay.
inline constexpr int unknown = -1;
inline constexpr int blank = ' ';

// The facts of the terminal that the bytes depend on.
struct Terminal {
  bool utf8;                  // glyphs go out as UTF-8, else as raw bytes
  bool lf_returns;            // the terminal sends a CR before every LF (ONLCR)
  int scroll_bottom;          // the bottom row of the scroll region
  bool rows_move;             // inserting or deleting characters keeps every cell in view
  bool insert_delete = true;  // the terminal has ICH and DCH (a VT100 has not)
};

// The terminal's cursor; when not known, it may be anywhere.
struct Cursor {
  bool known;
  int row;
  int column;
};

// The fewest bytes found that take the cursor to row, column (counted from 1).
// `cells` is that row as the terminal shows it: a move right may write the
// cells on the way again.
std::string path(const Terminal& terminal, const Cursor& from, int row, int column,
                 std::span<const int> cells);

// Whether a wanted cell differs from what the terminal shows.
bool differs(std::span<const int> wanted, std::span<const int> shown);

// One row drawn: its bytes, the row as the terminal then shows it, and where
// the cursor is after them.
struct Change {
  std::string bytes;
  std::vector<int> shown;
  Cursor cursor;
};
// The fewest bytes found that make row `row`, showing `shown`, show `wanted`
// (of the same width), with the cursor at `from` to begin with.
Change change_row(const Terminal& terminal, int row, std::span<const int> wanted,
                  std::span<const int> shown, const Cursor& from);

}  // namespace tallygen::platform::row_change
