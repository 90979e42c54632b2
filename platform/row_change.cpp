#include "platform/row_change.h"

#include <algorithm>

#include "platform/cp437.h"

// The sequences written here (ESC is 0x1B, CSI is ESC [):
//
//   CR                 to column 1
//   LF                 one row down; on the bottom row of the scroll region it
//                      scrolls the region up. Where the terminal's output turns LF
//                      into CR LF (ONLCR), LF alone stands for CR LF; elsewhere it
//                      is sent only with the cursor at column 1
//   BS                 one column left
//   CSI r ; c H        cursor position (CUP); "CSI r H" for column 1, "CSI ; c H"
//                      on row 1, "CSI H" for row 1, column 1
//   CSI n A, B, C, D   cursor up, down, right, left by n (CUU, CUD, CUF, CUB); the
//                      n is left out when it is 1
//   CSI K              erase from the cursor to the end of the row (EL)
//   CSI n @            insert n blank characters at the cursor, the rest of the
//                      row moving right (ICH); n left out when it is 1
//   CSI n P            delete n characters at the cursor, the rest of the row
//                      moving left and blanks coming in at its end (DCH)
//
// Auto-wrap is off (terminal.cpp): writing the last column leaves the cursor on it.

namespace tallygen::platform::row_change {
namespace {

// CSI, the count (left out when it is 1) and the final byte.
std::string csi(int count, char final) {
  std::string sequence = "\033[";
  if (count != 1) sequence += std::to_string(count);
  sequence += final;
  return sequence;
}

std::string position_sequence(int row, int column) {
  std::string sequence = "\033[";
  if (row != 1) sequence += std::to_string(row);
  if (column != 1) sequence += ';' + std::to_string(column);
  return sequence + 'H';
}

const std::string& shorter(const std::string& a, const std::string& b) {
  return b.size() < a.size() ? b : a;
}

int at(std::span<const int> cells, int column) {
  return cells[static_cast<std::size_t>(column - 1)];
}

// The cells from column `from` up to `to` written again; empty when one of
// them is unknown.
std::string cells_again(std::span<const int> cells, bool utf8, int from, int to) {
  std::string again;
  for (int column = from; column < to; ++column) {
    if (at(cells, column) == unknown) return "";
    append_glyph(again, utf8, static_cast<std::uint8_t>(at(cells, column)));
  }
  return again;
}

// The shortest way along the row from column `from` to column `to`: to the
// right also the cells in between written again.
std::string horizontal(std::span<const int> cells, bool utf8, int from, int to) {
  if (to == from) return "";
  if (to > from) {
    std::string right = csi(to - from, 'C');
    if (to - from >= static_cast<int>(right.size())) return right;
    std::string again = cells_again(cells, utf8, from, to);
    return again.empty() ? right : shorter(right, again);
  }
  std::string back = csi(from - to, 'D');
  if (static_cast<std::size_t>(from - to) < back.size()) back.assign(from - to, '\b');
  return shorter('\r' + horizontal(cells, utf8, 1, to), back);
}

// 1. None when the cursor is there already;
// 2. else CUP, the only way when the cursor is not known;
// 3. a relative move up or down (CUD stops at the bottom of the scroll region,
//    so it is not used to reach the key line from inside it), then along the row;
// 4. CR and one LF per row down (LF alone where it returns as well), within the
//    scroll region and never from its bottom row (which would scroll), then
//    right from column 1.
std::string shortest_path(const Terminal& terminal, const Cursor& from, int row, int column,
                          std::span<const int> cells) {
  if (from.known && from.row == row && from.column == column) return "";
  std::string best = position_sequence(row, column);
  if (!from.known) return best;
  const int bottom = terminal.scroll_bottom;
  const bool can_go_down = row <= bottom || from.row > bottom;
  if (row <= from.row || can_go_down) {
    std::string vertical = row == from.row  ? ""
                           : row < from.row ? csi(from.row - row, 'A')
                                            : csi(row - from.row, 'B');
    best = shorter(best, vertical + horizontal(cells, terminal.utf8, from.column, column));
  }
  if (from.row <= row && row <= bottom) {
    std::string down = std::string(static_cast<std::size_t>(row - from.row), '\n');
    if (!terminal.lf_returns || row == from.row) down.insert(down.begin(), '\r');
    down += horizontal(cells, terminal.utf8, 1, column);
    best = shorter(best, down);
  }
  return best;
}

// A row being drawn is a Change: the bytes so far, the row as the terminal
// shows it after them, and the cursor. The cursor goes to row, column.
void go(const Terminal& terminal, Change& drawing, int row, int column) {
  drawing.bytes += shortest_path(terminal, drawing.cursor, row, column, drawing.shown);
  drawing.cursor = {true, row, column};
}

int& shown_at(Change& drawing, int column) {
  return drawing.shown[static_cast<std::size_t>(column - 1)];
}

bool differs_at(std::span<const int> wanted, std::span<const int> shown, int column) {
  const int want = at(wanted, column);
  return want != unknown && want != at(shown, column);
}

void write_cell(const Terminal& terminal, Change& drawing, int row, int column, int cell) {
  go(terminal, drawing, row, column);
  append_glyph(drawing.bytes, terminal.utf8, static_cast<std::uint8_t>(cell));
  shown_at(drawing, column) = cell;
  const int width = static_cast<int>(drawing.shown.size());
  drawing.cursor.column = std::min(column + 1, width);  // without auto-wrap it stops on the last
}

// The first column from which every wanted cell to the end of the row is blank.
int blank_tail(std::span<const int> wanted) {
  int column = static_cast<int>(wanted.size());
  while (column >= 1 && at(wanted, column) == blank) --column;
  return column + 1;
}

// Each changed cell written over, from column `from` on; a changed blank tail
// longer than the erase sequence is erased to the end of the row instead.
void overwrite(const Terminal& terminal, Change& drawing, int row, std::span<const int> wanted,
               int from) {
  const int width = static_cast<int>(wanted.size());
  const int tail = blank_tail(wanted);
  int last = width;
  while (last >= from && !differs_at(wanted, drawing.shown, last)) --last;
  int first_in_tail = std::max(tail, from);
  while (first_in_tail <= last && !differs_at(wanted, drawing.shown, first_in_tail))
    ++first_in_tail;
  constexpr int erase_length = 3;  // CSI K
  const bool erase = first_in_tail <= last && last - first_in_tail + 1 > erase_length;
  const int end = erase ? first_in_tail - 1 : last;
  for (int column = from; column <= end; ++column)
    if (differs_at(wanted, drawing.shown, column))
      write_cell(terminal, drawing, row, column, at(wanted, column));
  if (!erase) return;
  go(terminal, drawing, row, first_in_tail);
  drawing.bytes += "\033[K";
  std::fill(drawing.shown.begin() + (first_in_tail - 1), drawing.shown.end(), blank);
}

// Inserts (count > 0) or deletes (count < 0) characters at `column`, as the
// terminal moves the rest of the row.
void shift(const Terminal& terminal, Change& drawing, int row, int column, int count) {
  go(terminal, drawing, row, column);
  auto at = drawing.shown.begin() + (column - 1), end = drawing.shown.end();
  if (count > 0) {
    drawing.bytes += csi(count, '@');
    std::copy_backward(at, end - count, end);
    std::fill(at, at + count, blank);
  } else {
    drawing.bytes += csi(-count, 'P');
    std::copy(at - count, end, at);
    std::fill(end + count, end, blank);
  }
}

int first_difference(std::span<const int> wanted, std::span<const int> shown) {
  if (std::equal(wanted.begin(), wanted.end(), shown.begin()))
    return static_cast<int>(wanted.size()) + 1;  // most rows at most flushes
  std::size_t i = 0;
  while (i < wanted.size() && (wanted[i] == unknown || wanted[i] == shown[i])) ++i;
  return static_cast<int>(i) + 1;
}

// Moving only blanks never saves a byte.
bool shows_something_from(std::span<const int> shown, int first) {
  return std::any_of(shown.begin() + (first - 1), shown.end(),
                     [](int cell) { return cell != blank; });
}

}  // namespace

std::string path(const Terminal& terminal, const Cursor& from, int row, int column,
                 std::span<const int> cells) {
  return shortest_path(terminal, from, row, column, cells);
}

bool differs(std::span<const int> wanted, std::span<const int> shown) {
  return first_difference(wanted, shown) <= static_cast<int>(wanted.size());
}

// The fewest bytes of: writing over what changed, or first moving the rest of
// the row right or left by up to 16 characters at the first change (an
// inserted or deleted stretch) and then writing over what still differs. Where
// the terminal is wider than the row, no row is moved: that would push cells
// into view or pull unknown ones in. A row that shows nothing from the first
// change on (as after a clear) is only written over.
Change change_row(const Terminal& terminal, int row, std::span<const int> wanted,
                  std::span<const int> shown, const Cursor& from) {
  const Change start{"", std::vector<int>(shown.begin(), shown.end()), from};
  const int first = first_difference(wanted, shown);
  const int width = static_cast<int>(wanted.size());
  if (first > width) return start;
  Change best = start;
  overwrite(terminal, best, row, wanted, first);
  const bool movable =
      terminal.insert_delete && terminal.rows_move && shows_something_from(shown, first);
  const int room = movable ? std::min(16, width - first) : 0;
  for (int count = -room; count <= room; ++count) {
    if (count == 0) continue;
    Change shifted = start;
    shift(terminal, shifted, row, first, count);
    overwrite(terminal, shifted, row, wanted, first);
    if (shifted.bytes.size() < best.bytes.size()) best = std::move(shifted);
  }
  return best;
}

}  // namespace tallygen::platform::row_change
