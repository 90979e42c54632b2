#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/process.h"
#include "platform/testing.h"

// The sequences this renderer sends (ESC is 0x1B, CSI is ESC [):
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
//   CSI J              erase from the cursor to the end of the screen (ED)
//   CSI t ; b r        scroll region rows t to b (DECSTBM); "CSI r" resets it
//   ESC 7, ESC 8       save and restore the cursor (DECSC, DECRC), around DECSTBM,
//                      which homes the cursor
//   CSI ? 7 l, h       auto-wrap off while the program runs, on at the end (DECAWM):
//                      with it off, writing the last column leaves the cursor on
//                      that column instead of in xterm's "pending wrap" state
//   CSI ? 25 l, h      hide, show the cursor (DECTCEM)
//   CSI 3 SP q         blinking underline cursor: overwrite mode (DECSCUSR)
//   CSI 1 SP q         blinking block cursor: insert mode
//   CSI 0 SP q         the terminal's default cursor shape, at the end
//   CSI ? 2 c, 6 c, 0 c  the same three on the Linux console (TERM=linux), which
//                      knows no DECSCUSR: underline, block, its default
//
// No colours are set: the attribute 0x07 is the terminal's normal colours.

namespace tallygen::platform::terminal {
namespace {

enum Shape { shape_default, shape_block, shape_underline };

// The sequences of the three shapes, by Shape.
using ShapeSequences = const char* const[3];
constexpr ShapeSequences xterm_shapes = {"\033[0 q", "\033[1 q", "\033[3 q"};
constexpr ShapeSequences linux_console_shapes = {"\033[?0c", "\033[?6c", "\033[?2c"};

constexpr char hide_sequence[] = "\033[?25l";
constexpr char show_sequence[] = "\033[?25h";
constexpr char restore_sequence[] = "\0337\033[r\0338\033[?7h";

struct State {
  bool attached = false;
  Sink sink{};
  int fd = -1;
  bool utf8 = false;
  bool lf_returns = false;  // the terminal sends a CR before every LF
  const ShapeSequences* shapes = &xterm_shapes;
  int columns = 80;  // the screen's size, fixed at its start
  int rows = 25;
  // The terminal's own size, and the part of the screen it shows: when it is
  // smaller than the screen (clipped), the window holds the cursor, from row
  // top + 1 and column left + 1.
  int shown_columns = 80;
  int shown_rows = 25;
  bool clipped = false;
  int top = 0;
  int left = 0;
  bool stale = false;  // the terminal shows something else: all must be drawn anew
  bool began = false;  // scroll region and auto-wrap are set
  bool drawn = false;  // something was drawn: from now on the cursor is placed
  std::string out;     // the bytes gathered for the next write
  // The terminal's cells as it shows them (shown) and as they should be
  // (wanted), shown_rows x shown_columns in the terminal's own rows and columns;
  // unknown is a cell the terminal may show anything on, or one never drawn.
  std::vector<int> shown;
  std::vector<int> wanted;
  int terminal_columns = 80;  // the terminal's own width: wider than shown_columns
                              // only beyond the widest screen, 255 columns
  // The terminal's cursor, when known.
  bool known = false;
  int row = 1;
  int col = 1;
  // Where the cursor should rest, and how it should look, after the flush.
  int want_row = 1;
  int want_col = 1;
  bool want_visible = false;
  Shape want_shape = shape_default;
  // What the terminal shows now (its cursor is taken as visible at start).
  bool visible = true;
  Shape shape = shape_default;
  bool shape_changed = false;
  // What restore_emergency() writes for a dying process, and where (-1: there
  // is nothing to undo): the restore sequence, the default shape, the cursor shown.
  volatile std::sig_atomic_t emergency_fd = -1;
  char emergency_sequence[64] = "";
  std::size_t emergency_length = 0;
};
State term;

int bottom_row() { return term.rows - 1; }

constexpr int unknown = -1;
constexpr int blank = ' ';

int& shown_at(int row, int col) {
  return term.shown[static_cast<std::size_t>((row - 1) * term.shown_columns + col - 1)];
}
int& wanted_at(int row, int col) {
  return term.wanted[static_cast<std::size_t>((row - 1) * term.shown_columns + col - 1)];
}

void reset_cells(int shown, int wanted) {
  const auto count = static_cast<std::size_t>(term.shown_rows * term.shown_columns);
  term.shown.assign(count, shown);
  term.wanted.assign(count, wanted);
}

void append_glyph(std::uint8_t byte);

// CSI, the count (left out when it is 1) and the final byte.
std::string csi(int count, char final) {
  std::string sequence = "\033[";
  if (count != 1) sequence += std::to_string(count);
  sequence += final;
  return sequence;
}

std::string position_sequence(int row, int col) {
  std::string sequence = "\033[";
  if (row != 1) sequence += std::to_string(row);
  if (col != 1) sequence += ';' + std::to_string(col);
  return sequence + 'H';
}

const std::string& shorter(const std::string& a, const std::string& b) {
  return b.size() < a.size() ? b : a;
}

// The cells from column `from` up to `to` as the terminal shows them, written
// again; empty when one of them is unknown.
std::string cells_again(int row, int from, int to) {
  std::string saved;
  saved.swap(term.out);
  for (int col = from; col < to; ++col) {
    int cell = shown_at(row, col);
    if (cell == unknown) {
      saved.swap(term.out);
      return "";
    }
    append_glyph(static_cast<std::uint8_t>(cell));
  }
  saved.swap(term.out);
  return saved;
}

// The shortest way along one row from column `from` to column `to`: to the
// right also the cells in between written again.
std::string horizontal(int row, int from, int to) {
  if (to == from) return "";
  if (to > from) {
    std::string right = csi(to - from, 'C');
    if (to - from >= static_cast<int>(right.size())) return right;
    std::string again = cells_again(row, from, to);
    return again.empty() ? right : shorter(right, again);
  }
  std::string back = csi(from - to, 'D');
  if (static_cast<std::size_t>(from - to) < back.size()) back.assign(from - to, '\b');
  return shorter('\r' + horizontal(row, 1, to), back);
}

// The shortest bytes that take the terminal's cursor to row, col:
//  1. none when it is there already;
//  2. else CUP, the only way when the cursor is not known;
//  3. a relative move up or down (CUD stops at the bottom of the scroll region,
//     so it is not used to reach the key line from inside it), then along the row;
//  4. CR and one LF per row down (LF alone where it returns as well), within the
//     scroll region and never from its bottom row (which would scroll), then
//     right from column 1.
std::string path_to(int row, int col) {
  if (term.known && term.row == row && term.col == col) return "";
  std::string best = position_sequence(row, col);
  if (!term.known) return best;
  bool can_go_down = row <= bottom_row() || term.row > bottom_row();
  if (row <= term.row || can_go_down) {
    std::string vertical = row == term.row  ? ""
                           : row < term.row ? csi(term.row - row, 'A')
                                            : csi(row - term.row, 'B');
    best = shorter(best, vertical + horizontal(row, term.col, col));
  }
  if (term.row <= row && row <= bottom_row()) {
    std::string down = std::string(static_cast<std::size_t>(row - term.row), '\n');
    if (!term.lf_returns || row == term.row) down.insert(down.begin(), '\r');
    down += horizontal(row, 1, col);
    best = shorter(best, down);
  }
  return best;
}

void go(int row, int col) {
  term.out += path_to(row, col);
  term.known = true;
  term.row = row;
  term.col = col;
}

// Where a screen position is on the terminal.
int terminal_row(int row) { return row - term.top; }
int terminal_col(int col) { return col - term.left; }

void append_glyph(std::uint8_t byte) {
  if (term.utf8) {
    char bytes[4];
    term.out.append(bytes, encode_utf8(cp437_to_unicode(byte), bytes));
  } else if (byte == 0) {
    term.out += ' ';
  } else if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
    term.out += '?';  // a raw control byte would act on the terminal instead of showing
  } else {
    term.out += static_cast<char>(byte);
  }
}

// ---- Sending what changed ----

bool differs(int row, int col) {
  int want = wanted_at(row, col);
  return want != unknown && want != shown_at(row, col);
}

void write_cell(int row, int col) {
  go(row, col);
  int cell = wanted_at(row, col);
  append_glyph(static_cast<std::uint8_t>(cell));
  shown_at(row, col) = cell;
  term.col = std::min(col + 1, term.shown_columns);  // without auto-wrap it stops on the last
}

// The first column from which every wanted cell to the end of the row is blank.
int blank_tail(int row) {
  int col = term.shown_columns;
  while (col >= 1 && wanted_at(row, col) == blank) --col;
  return col + 1;
}

// Each changed cell written over, from column `from` on; a changed blank tail
// longer than the erase sequence is erased to the end of the row instead.
void overwrite(int row, int from) {
  const int tail = blank_tail(row);
  int last = term.shown_columns;
  while (last >= from && !differs(row, last)) --last;
  int first_in_tail = std::max(tail, from);
  while (first_in_tail <= last && !differs(row, first_in_tail)) ++first_in_tail;
  constexpr int erase_length = 3;  // CSI K
  const bool erase = first_in_tail <= last && last - first_in_tail + 1 > erase_length;
  const int end = erase ? first_in_tail - 1 : last;
  for (int col = from; col <= end; ++col)
    if (differs(row, col)) write_cell(row, col);
  if (!erase) return;
  go(row, first_in_tail);
  term.out += "[K";
  for (int col = first_in_tail; col <= term.shown_columns; ++col) shown_at(row, col) = blank;
}

// Inserts (count > 0) or deletes (count < 0) characters at `col`, as the
// terminal moves the rest of the row.
void shift(int row, int col, int count) {
  go(row, col);
  auto begin = term.shown.begin() + (row - 1) * term.shown_columns;
  auto at = begin + (col - 1), end = begin + term.shown_columns;
  if (count > 0) {
    term.out += csi(count, '@');
    std::copy_backward(at, end - count, end);
    std::fill(at, at + count, blank);
  } else {
    term.out += csi(-count, 'P');
    std::copy(at - count, end, at);
    std::fill(end + count, end, blank);
  }
}

// What a try at one row did: its bytes, and the shown cells and cursor after them.
struct RowTry {
  std::string bytes;
  std::vector<int> cells;
  int col;
  int row;
  bool known;
};

template <typename Draw>
RowTry try_row(int row, Draw draw) {
  const auto begin = term.shown.begin() + (row - 1) * term.shown_columns;
  const std::vector<int> before(begin, begin + term.shown_columns);
  const int col = term.col, at_row = term.row;
  const bool known = term.known;
  std::string saved;
  saved.swap(term.out);
  draw();
  RowTry done{std::move(term.out), std::vector<int>(begin, begin + term.shown_columns), term.col,
              term.row, term.known};
  term.out = std::move(saved);
  std::copy(before.begin(), before.end(), begin);
  term.col = col;
  term.row = at_row;
  term.known = known;
  return done;
}

void take(int row, RowTry& chosen) {
  term.out += chosen.bytes;
  std::copy(chosen.cells.begin(), chosen.cells.end(),
            term.shown.begin() + (row - 1) * term.shown_columns);
  term.col = chosen.col;
  term.row = chosen.row;
  term.known = chosen.known;
}

// A row is drawn by the fewest bytes of: writing over what changed, or first
// moving the rest of the row right or left by up to 16 characters at the first
// change (an inserted or deleted stretch) and then writing over what still
// differs. Where the terminal is wider than the cells kept, no row is moved:
// that would push cells into view or pull unknown ones in.
// Moving only blanks never saves a byte, so a row that shows nothing from the
// first change on (as after a clear) is only written over.
bool shows_something_from(int row, int first) {
  for (int col = first; col <= term.shown_columns; ++col)
    if (shown_at(row, col) != blank) return true;
  return false;
}

void draw_row(int row) {
  int first = 1;
  while (first <= term.shown_columns && !differs(row, first)) ++first;
  if (first > term.shown_columns) return;
  RowTry best = try_row(row, [&] { overwrite(row, first); });
  const bool movable =
      term.terminal_columns == term.shown_columns && shows_something_from(row, first);
  const int room = movable ? term.shown_columns - first : 0;
  for (int count = -std::min(16, room); count <= std::min(16, room); ++count) {
    if (count == 0) continue;
    RowTry shifted = try_row(row, [&] {
      shift(row, first, count);
      overwrite(row, first);
    });
    if (shifted.bytes.size() < best.bytes.size()) best = std::move(shifted);
  }
  take(row, best);
}

void draw_changes() {
  if (term.stale) return;
  for (int row = 1; row <= term.shown_rows; ++row) draw_row(row);
}

// Moves the cursor where it should rest and settles its look: a cursor to be
// hidden is hidden before anything is drawn, one to be shown is shown after.
void rest_cursor() {
  go(terminal_row(term.want_row), std::min(terminal_col(term.want_col), term.shown_columns));
}

void settle() {
  if (term.drawn) rest_cursor();
  if (!term.want_visible && term.visible) {
    term.out.insert(0, hide_sequence);
    term.visible = false;
  }
  if (!term.want_visible) return;
  if (term.want_shape != term.shape) {
    term.out += (*term.shapes)[term.want_shape];
    term.shape = term.want_shape;
    term.shape_changed = true;
  }
  if (!term.visible) {
    term.out += show_sequence;
    term.visible = true;
  }
}

// Sends the gathered bytes. A signal that stops the write keeps the rest for
// the next send and gives false; a terminal that is gone takes them all.
bool send() {
  if (term.out.empty()) return true;
  if (term.fd < 0) {
    term.sink.write(term.sink.context, term.out.data(), term.out.size());
    term.out.clear();
    return true;
  }
  std::string_view rest = term.out;
  bool complete = write_all(term.fd, rest);
  term.out.erase(0, term.out.size() - rest.size());
  return complete;
}

bool terminal_type_is(const char* name) {
  const char* type = environment("TERM");
  return type != nullptr && std::strcmp(type, name) == 0;
}

void attach_to(const Sink& sink, int fd, bool utf8) {
  term = State{};
  term.attached = true;
  term.sink = sink;
  term.fd = fd;
  term.utf8 = utf8;
  if (terminal_type_is("linux")) term.shapes = &linux_console_shapes;
  std::string emergency =
      std::string(restore_sequence) + (*term.shapes)[shape_default] + show_sequence;
  term.emergency_length = emergency.copy(term.emergency_sequence, sizeof term.emergency_sequence);
  term.emergency_fd = -1;
}

}  // namespace

void attach(int fd, bool utf8) {
  if (fd < 0) {
    term = State{};
    term.emergency_fd = -1;
    return;
  }
  attach_to(Sink{}, fd, utf8);
  termios mode{};
  term.lf_returns = ::tcgetattr(fd, &mode) == 0 && (mode.c_oflag & OPOST) && (mode.c_oflag & ONLCR);
}

void attach_sink(const Sink& sink, bool utf8) { attach_to(sink, -1, utf8); }

bool attached() { return term.attached; }

bool can_move_cursor() { return !terminal_type_is("dumb"); }

int writable(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return fd;
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) != 0) return fd;
  int opened = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return opened >= 0 ? opened : fd;
}

namespace {

bool window_size(int& columns, int& rows) {
  winsize window{};
  if (term.fd < 0 || ::ioctl(term.fd, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 ||
      window.ws_row == 0)
    return false;
  columns = window.ws_col;
  rows = window.ws_row;
  return true;
}

// The first row (or column) of a window of `shown` that holds `at`, moving
// `from` no more than needed, within a screen of `size`.
int window_start(int from, int at, int shown, int size) {
  if (shown >= size) return 0;
  if (at <= from) from = at - 1;
  if (at > from + shown) from = at - shown;
  return std::clamp(from, 0, size - shown);
}

}  // namespace

void size(int& columns, int& rows) {
  columns = 80;
  rows = 25;
  if (!window_size(columns, rows)) return;
  columns = std::min(columns, 255);
  rows = std::clamp(rows, 3, 255);  // a scroll region needs two rows
}

void begin_screen(int columns, int rows) {
  if (!term.attached) return;
  term.columns = term.shown_columns = columns;
  term.rows = term.shown_rows = rows;
  term.began = true;
  term.drawn = false;
  term.known = false;
  term.want_visible = false;
  term.terminal_columns = columns;
  int ignored_rows = rows;
  window_size(term.terminal_columns, ignored_rows);
  reset_cells(unknown, unknown);
  term.out += "\0337\033[1;" + std::to_string(bottom_row()) + "r\0338\033[?7l";
  if (term.fd >= 0) term.emergency_fd = term.fd;
}

// Only the wanted cells change: what differs is sent at the flush. A row of a
// clipped screen shows only the part inside the window.
void put(int row, int col, const std::uint8_t* bytes, std::size_t count) {
  if (!term.attached || count == 0 || term.stale) return;
  term.drawn = true;
  row = terminal_row(row);
  col = terminal_col(col);
  if (row < 1 || row > term.shown_rows) return;
  if (col < 1) {
    std::size_t hidden = static_cast<std::size_t>(1 - col);
    if (hidden >= count) return;
    bytes += hidden;
    count -= hidden;
    col = 1;
  }
  if (col > term.shown_columns) return;
  count = std::min(count, static_cast<std::size_t>(term.shown_columns - col + 1));
  for (std::size_t i = 0; i < count; ++i) wanted_at(row, col + static_cast<int>(i)) = bytes[i];
}

// A clipped screen is drawn anew instead of scrolled or blanked in place.
void scroll_up() {
  if (!term.attached) return;
  if (term.clipped) term.stale = true;
  if (term.stale) return;
  term.drawn = true;
  draw_changes();  // what the scroll takes up is drawn first, where it still is
  if (term.lf_returns && term.known && term.row == bottom_row())
    go(bottom_row(), term.col);  // the LF returns to column 1 by itself
  else
    go(bottom_row(), 1);
  term.out += '\n';
  term.col = 1;
  for (std::vector<int>* cells : {&term.shown, &term.wanted}) {
    auto rows_start = cells->begin();
    auto bottom = rows_start + (bottom_row() - 1) * term.shown_columns;
    std::copy(rows_start + term.shown_columns, bottom + term.shown_columns, rows_start);
    std::fill(bottom, bottom + term.shown_columns, blank);
  }
}

void clear_row(int row) {
  if (!term.attached) return;
  if (term.clipped) term.stale = true;
  if (term.stale) return;
  term.drawn = true;
  if (row < 1 || row > term.shown_rows) return;
  std::fill_n(&wanted_at(row, 1), term.shown_columns, blank);
}

// From the home position "erase to the end of the screen" blanks it all, and
// clear screen puts the cursor there anyway.
void clear_all() {
  if (!term.attached) return;
  if (term.clipped) term.stale = true;
  if (term.stale) return;
  term.drawn = true;
  go(1, 1);
  term.out += "\033[J";
  reset_cells(blank, blank);
}

void place_cursor(int row, int col) {
  term.want_row = row;
  term.want_col = std::min(col, term.columns);
  const int shown_row = terminal_row(row), shown_col = terminal_col(term.want_col);
  if (term.clipped && (shown_row < 1 || shown_row > term.shown_rows || shown_col < 1 ||
                       shown_col > term.shown_columns))
    term.stale = true;  // the window must move to the cursor
}

void invalidate() {
  if (term.attached) term.stale = true;
}

bool stale() { return term.stale; }

// 1. What was on its way is dropped: it is all drawn again.
// 2. The terminal's size decides the window: the whole screen at the top left
//    when it fits, else the part that holds the cursor.
// 3. The scroll region (none when clipped, so nothing ever scrolls) and
//    auto-wrap are set again, and the terminal is blanked.
void begin_repaint() {
  if (!term.attached) return;
  term.out.clear();
  term.shown_columns = term.columns;
  term.shown_rows = term.rows;
  window_size(term.shown_columns, term.shown_rows);
  term.clipped = term.shown_columns < term.columns || term.shown_rows < term.rows;
  term.top = window_start(term.top, term.want_row, term.shown_rows, term.rows);
  term.left = window_start(term.left, term.want_col, term.shown_columns, term.columns);
  if (term.clipped)
    term.out += "\033[r";
  else
    term.out += "\033[1;" + std::to_string(bottom_row()) + "r";
  term.out += "\033[?7l\033[H\033[J";
  term.terminal_columns = term.shown_columns;  // the terminal's own width, as read above
  reset_cells(blank, blank);
  term.known = true;
  term.row = term.col = 1;
  term.began = term.drawn = true;
  term.stale = false;
  if (term.fd >= 0) term.emergency_fd = term.fd;
}

void show_cursor(bool insert_shape) {
  term.want_visible = true;
  term.want_shape = insert_shape ? shape_block : shape_underline;
}

void hide_cursor() { term.want_visible = false; }

bool flush() {
  if (!term.attached) return true;
  draw_changes();
  settle();
  return send();
}

void restore() {
  if (!term.attached) return;
  draw_changes();
  if (term.drawn) rest_cursor();
  if (term.began) term.out += restore_sequence;
  if (term.shape_changed) term.out += (*term.shapes)[shape_default];
  if (!term.visible) term.out += show_sequence;
  send();
  term.began = false;
  term.shape_changed = false;
  term.shape = shape_default;
  term.visible = true;
  term.want_visible = true;
  term.emergency_fd = -1;
}

// Called from a signal handler. A terminal that takes no output (stopped, a
// stalled link) must not hold up the end: what does not fit is dropped.
void restore_emergency() {
  int fd = term.emergency_fd;
  if (fd < 0) return;
  ssize_t ignored = write_now(fd, term.emergency_sequence, term.emergency_length);
  (void)ignored;
}

}  // namespace tallygen::platform::terminal
