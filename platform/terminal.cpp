#include "platform/terminal.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/row_change.h"
#include "platform/terminal_io.h"
#include "platform/testing.h"

// The sequences this renderer sends besides the moves and row edits that
// row_change.cpp lists (ESC is 0x1B, CSI is ESC [):
//
//   LF                 on the bottom row of the scroll region: the region scrolls up
//   CSI J              erase from the cursor to the end of the screen (ED)
//   CSI t ; b r        scroll region rows t to b (DECSTBM); "CSI r" resets it
//   ESC 7, ESC 8       save and restore the cursor (DECSC, DECRC), around DECSTBM,
//                      which homes the cursor
//   CSI ? 7 l, h       auto-wrap off while the program runs, on at the end (DECAWM):
//                      with it off, writing the last column leaves the cursor on
//                      that column instead of in xterm's "pending wrap" state
//   CSI 4 l            replace mode (IRM off), CSI m plain attributes (SGR 0),
//   ESC ( B, SI        the ASCII set as G0 (SCS), and G0 in use (SI, 0x0F),
//   CSI ? 69 l         no left and right margins (DECLRMM off, where the family has
//                      them): set at the start and whenever the terminal is taken
//                      again, as another program may have left them otherwise
//                      (insert mode, reverse video, line-drawing glyphs, margins)
//   CSI ? 25 l, h      hide, show the cursor (DECTCEM); shown the first time on
//                      every family, as the cursor may have been left hidden
//                      (where it is not known the sequence does nothing)
//   CSI 3 SP q         blinking underline cursor: overwrite mode (DECSCUSR)
//   CSI 1 SP q         blinking block cursor: insert mode
//   CSI 0 SP q         the terminal's default cursor shape, at the end; or the
//                      shape the terminal reported, CSI n SP q
//   DCS $ q SP q ST    asks for the cursor shape (DECRQSS); the reply, DCS 1 $ r
//                      n SP q ST, comes back as input (keyboard.cpp)
//   CSI c              asks for the device attributes (DA1) right after: every
//                      terminal answers it, after the answers before it, so its
//                      answer tells that all have come
//   CSI ? 2 c, 6 c, 0 c  the same three on the Linux console (TERM=linux), which
//                      knows no DECSCUSR: underline, block, its default
//
// No colours are set: the attribute 0x07 is the terminal's normal colours.
//
// What each family of terminals (by TERM) takes of these; any other TERM is
// taken as xterm-like (xterm, VTE, kitty, rxvt, screen, tmux, ...):
//   linux, linux-*     its own cursor shapes (CSI ? n c) instead of DECSCUSR, no
//                      margins
//   vt200 to vt340     no cursor shapes, no margins
//   vt400, vt420       no cursor shapes
//   vt100, vt102       no cursor shapes, no hidden cursor (DECTCEM), no insert or
//                      delete of characters (ICH, DCH), no margins
//   vt52 and others that take none of these sequences (adm3a, wy50, tvi912, ...)
//                      cannot show the screen (can_move_cursor()), as TERM=dumb

namespace tallygen::platform::terminal {
namespace {

using row_change::blank;
using row_change::unknown;

// The sequences of the three shapes, by CursorShape.
using ShapeSequences = const char* const[3];
constexpr ShapeSequences xterm_shapes = {"\033[0 q", "\033[1 q", "\033[3 q"};
constexpr ShapeSequences linux_console_shapes = {"\033[?0c", "\033[?6c", "\033[?2c"};

struct Family {
  const char* name;
  const ShapeSequences* shapes;  // nullptr: the cursor keeps the terminal's shape
  bool hides_cursor;
  bool insert_delete;
  bool reports_shape;  // answers DECRQSS for the cursor shape
  bool margins;        // has left and right margins (DECLRMM)
};
constexpr Family xterm_like = {"xterm", &xterm_shapes, true, true, true, true};
constexpr Family families[] = {
    {"linux", &linux_console_shapes, true, true, false, false},
    {"vt200", nullptr, true, true, false, false},
    {"vt220", nullptr, true, true, false, false},
    {"vt240", nullptr, true, true, false, false},
    {"vt300", nullptr, true, true, false, false},
    {"vt320", nullptr, true, true, false, false},
    {"vt330", nullptr, true, true, false, false},
    {"vt340", nullptr, true, true, false, false},
    {"vt400", nullptr, true, true, false, true},
    {"vt420", nullptr, true, true, false, true},
    {"vt100", nullptr, false, false, false, false},
    {"vt102", nullptr, false, false, false, false},
};
// Terminals that take none of the ANSI sequences the screen is drawn with.
constexpr const char* not_ansi[] = {"vt50",   "vt50h",  "vt52",   "vt55",   "adm3a",
                                    "adm5",   "wy50",   "wy60",   "wyse50", "wyse60",
                                    "tvi912", "tvi920", "tvi925", "tvi950", "hz1500"};
constexpr char shape_question[] = "\033P$q q\033\\";
constexpr char attributes_question[] = "\033[c";

const Family& family_of_term() {
  for (const Family& family : families)
    if (io::type_of_family(family.name)) return family;
  return xterm_like;
}

constexpr char modes_sequence[] = "\033[4l\033[m\033(B\017";
constexpr char no_margins_sequence[] = "\033[?69l";
constexpr char hide_sequence[] = "\033[?25l";
constexpr char show_sequence[] = "\033[?25h";
constexpr char restore_sequence[] = "\0337\033[r\0338\033[?7h";

std::string scroll_region_sequence(int bottom) { return "\033[1;" + std::to_string(bottom) + "r"; }

struct Look {
  bool visible;
  CursorShape shape;
  bool visible_known = true;  // false: the terminal may show or hide it
};

struct State {
  const Family* family = &xterm_like;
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
  int terminal_columns = 80;  // the terminal's own width: wider than shown_columns
                              // only beyond the widest screen, 255 columns
  bool stale = false;         // the terminal shows something else: all must be drawn anew
  bool began = false;         // scroll region and auto-wrap are set
  bool drawn = false;         // something was drawn: from now on the cursor is placed
  // Once the whole terminal was blanked, an unwritten cell is a blank.
  bool unwritten_is_blank = false;
  std::string out;  // the bytes gathered for the next write
  // The shadow: the terminal's cells as it shows them, shown_rows x
  // shown_columns in its own rows and columns.
  std::vector<int> shown;
  row_change::Cursor cursor{false, 1, 1};
  // The cursor's look on the terminal: its shape taken as the terminal's own,
  // its visibility not known until sent.
  Look look{true, CursorShape::terminal_default, false};
  bool modes_set = false;   // replace mode and plain attributes sent
  int reported_style = -1;  // the shape the terminal reported, DECSCUSR's number
  bool shape_changed = false;
  // After the terminal was handed back its cursor stays visible until the
  // screen next asks to show or hide it.
  bool handed_back = false;
  unsigned cursor_requests = 0;  // the screen's count, at the last flush
};
// No code fills it before main() where the compiler builds a std::string at
// compile time (g++; clang does not with this C++ library).
State term;

int bottom_row() { return term.rows - 1; }

row_change::Terminal facts() {
  return {.utf8 = utf8(),
          .lf_returns = io::lf_returns(),
          .scroll_bottom = bottom_row(),
          .rows_move = term.terminal_columns == term.shown_columns,
          .insert_delete = term.family->insert_delete};
}

std::span<int> shown_row(int row) {
  return {term.shown.data() + static_cast<std::size_t>((row - 1) * term.shown_columns),
          static_cast<std::size_t>(term.shown_columns)};
}

void go(int row, int column) {
  term.out += row_change::path(facts(), term.cursor, row, column, shown_row(row));
  term.cursor = {true, row, column};
}

void fill_shadow(int cell) {
  term.shown.assign(static_cast<std::size_t>(term.shown_rows * term.shown_columns), cell);
}

void blank_shadow() {
  fill_shadow(blank);
  term.unwritten_is_blank = true;
}

// Replace mode and plain attributes, once each time the terminal is taken.
void set_modes() {
  if (term.modes_set) return;
  term.out += modes_sequence;
  if (term.family->margins) term.out += no_margins_sequence;
  term.modes_set = true;
}

// ---- Sending what differs ----

// What the terminal's row `row` should show, into `wanted`: the screen's cells
// in the window, blanks beyond the screen.
void wanted_row(const ScreenView& screen, int row, std::vector<int>& wanted) {
  std::fill(wanted.begin(), wanted.end(), blank);
  const int screen_row = row + term.top;
  if (screen_row > screen.rows) return;
  const Cell* cells = screen.cells + (screen_row - 1) * screen.columns + term.left;
  const int count = std::clamp(screen.columns - term.left, 0, term.shown_columns);
  const bool unwritten_is_unknown = !term.unwritten_is_blank;
  for (int i = 0; i < count; ++i)
    wanted[static_cast<std::size_t>(i)] =
        unwritten_is_unknown && cells[i].attribute == unwritten ? unknown : cells[i].character;
}

void draw_changes(const ScreenView& screen) {
  const row_change::Terminal terminal = facts();
  std::vector<int> wanted(static_cast<std::size_t>(term.shown_columns));
  for (int row = 1; row <= term.shown_rows; ++row) {
    wanted_row(screen, row, wanted);
    const std::span<int> shown = shown_row(row);
    if (!row_change::differs(wanted, shown)) continue;
    row_change::Change change = row_change::change_row(terminal, row, wanted, shown, term.cursor);
    term.out += change.bytes;
    std::copy(change.shown.begin(), change.shown.end(), shown.begin());
    term.cursor = change.cursor;
  }
}

// Whether the screen wrote anything since it began: from then on each flush
// places the cursor.
bool anything_written(const ScreenView& screen) {
  const Cell* end = screen.cells + screen.columns * screen.rows;
  return std::any_of(screen.cells, end, [](Cell cell) { return cell.attribute != unwritten; });
}

// The screen column the cursor rests on: the last one when it is past it.
int resting_column(const ScreenView& screen) {
  return std::min(screen.cursor_column, term.columns);
}

bool cursor_outside_window(const ScreenView& screen) {
  const int row = screen.cursor_row - term.top, column = resting_column(screen) - term.left;
  return row < 1 || row > term.shown_rows || column < 1 || column > term.shown_columns;
}

// The first row (or column) of a window of `shown` that holds `at`, moving
// `from` no more than needed, within a screen of `size`.
int window_start(int from, int at, int shown, int size) {
  if (shown >= size) return 0;
  if (at <= from) from = at - 1;
  if (at > from + shown) from = at - shown;
  return std::clamp(from, 0, size - shown);
}

// 1. What was on its way is dropped: it is all drawn again.
// 2. The terminal's size decides the window: the whole screen at the top left
//    when it fits, else the part that holds the cursor.
// 3. The scroll region (none when clipped, so nothing ever scrolls) and
//    auto-wrap are set again, and the terminal is blanked.
void begin_repaint(const ScreenView& screen) {
  term.out.clear();
  term.shown_columns = term.columns;
  term.shown_rows = term.rows;
  io::window_size(term.shown_columns, term.shown_rows);
  term.clipped = term.shown_columns < term.columns || term.shown_rows < term.rows;
  term.top = window_start(term.top, screen.cursor_row, term.shown_rows, term.rows);
  term.left = window_start(term.left, resting_column(screen), term.shown_columns, term.columns);
  term.out += term.clipped ? "\033[r" : scroll_region_sequence(bottom_row());
  term.out += "\033[?7l";
  set_modes();
  term.out += "\033[H\033[J";
  term.terminal_columns = term.shown_columns;  // the terminal's own width, as read above
  blank_shadow();
  term.cursor = {true, 1, 1};
  term.began = term.drawn = true;
  term.stale = false;
  io::arm_emergency();
}

// The look the screen asks for; just after the terminal was handed back, a
// visible cursor until the screen asks anew.
Look wanted_look(const ScreenView& screen) {
  if (screen.cursor_requests != term.cursor_requests) term.handed_back = false;
  term.cursor_requests = screen.cursor_requests;
  return {screen.cursor_visible || term.handed_back, screen.cursor_shape};
}

// Moves the cursor where it should rest and settles its look: a cursor to be
// hidden is hidden before anything is drawn, one to be shown is shown after.
void settle(const ScreenView& screen) {
  if (term.drawn)
    go(screen.cursor_row - term.top,
       std::min(resting_column(screen) - term.left, term.shown_columns));
  const Look want = wanted_look(screen);
  const bool hides = term.family->hides_cursor;  // else shown all the time, once shown
  if (hides && !want.visible && (term.look.visible || !term.look.visible_known)) {
    term.out.insert(0, hide_sequence);
    term.look = {false, term.look.shape};
  }
  if (!want.visible) return;
  if (term.family->shapes && want.shape != term.look.shape) {
    term.out += (*term.family->shapes)[static_cast<int>(want.shape)];
    term.look.shape = want.shape;
    term.shape_changed = true;
  }
  if (!term.look.visible || !term.look.visible_known) {
    term.out += show_sequence;
    term.look = {true, term.look.shape};
  }
}

// The shape the end puts back: the one the terminal reported, else its default.
std::string shape_at_the_end() {
  if (term.reported_style >= 0) return "\033[" + std::to_string(term.reported_style) + " q";
  return (*term.family->shapes)[static_cast<int>(CursorShape::terminal_default)];
}

// The restore of a dying process, as restore() sends it after a shape and a
// hidden cursor.
void prepare_emergency() {
  std::string emergency = restore_sequence;
  if (term.family->shapes) emergency += shape_at_the_end();
  emergency += show_sequence;
  io::prepare_emergency(emergency);
}

void start_showing() {
  term = State{};
  if (io::connected()) term.family = &family_of_term();
  prepare_emergency();
}

}  // namespace

bool can_move_cursor() {
  if (io::type_is("dumb")) return false;
  return std::none_of(std::begin(not_ansi), std::end(not_ansi), io::type_of_family);
}

int writable(int fd) { return io::writable(fd); }

void size(int& columns, int& rows) {
  columns = 80;
  rows = 25;
  if (!io::window_size(columns, rows)) return;
  columns = std::min(columns, max_screen_columns);
  rows = std::clamp(rows, 3, 255);  // a scroll region needs two rows
}

void attach(int fd) {
  io::connect(fd);
  start_showing();
}

void attach_sink(const Sink& sink) {
  io::connect_sink(sink);
  start_showing();
}

bool ask_cursor_style() {
  if (!io::connected() || !term.family->reports_shape) return false;
  term.out += shape_question;
  term.out += attributes_question;
  return true;
}

void note_cursor_style(int style) {
  if (style < 0 || style > 6 || term.family->shapes != &xterm_shapes) return;
  term.reported_style = style;
  prepare_emergency();
}

void begin_screen(int columns, int rows) {
  if (!io::connected()) return;
  term.columns = term.shown_columns = columns;
  term.rows = term.shown_rows = rows;
  term.began = true;
  term.drawn = false;
  term.cursor.known = false;
  term.handed_back = false;
  // The screen is as wide as the terminal (asked at the start), but for one
  // wider than the widest screen.
  term.terminal_columns = columns;
  int ignored_rows = rows;
  if (columns == max_screen_columns) io::window_size(term.terminal_columns, ignored_rows);
  fill_shadow(unknown);
  term.unwritten_is_blank = false;
  term.out += "\0337" + scroll_region_sequence(bottom_row()) + "\0338\033[?7l";
  set_modes();
  io::arm_emergency();
}

// A clipped screen is drawn anew instead of scrolled or blanked in place.
void scroll_up(const ScreenView& before) {
  if (!io::connected()) return;
  if (term.clipped) term.stale = true;
  if (term.stale) return;
  term.drawn = true;
  draw_changes(before);  // what the scroll takes up is drawn first, where it still is
  if (io::lf_returns() && term.cursor.known && term.cursor.row == bottom_row())
    go(bottom_row(), term.cursor.column);  // the LF returns to column 1 by itself
  else
    go(bottom_row(), 1);
  term.out += '\n';
  term.cursor.column = 1;
  auto first = term.shown.begin(), bottom = first + (bottom_row() - 1) * term.shown_columns;
  std::copy(first + term.shown_columns, bottom + term.shown_columns, first);
  std::fill(bottom, bottom + term.shown_columns, blank);
}

// From the home position "erase to the end of the screen" blanks it all, and
// clear screen puts the cursor there anyway.
void clear_all() {
  if (!io::connected()) return;
  if (term.clipped) term.stale = true;
  if (term.stale) return;
  term.drawn = true;
  go(1, 1);
  term.out += "\033[J";
  blank_shadow();
}

void invalidate() {
  if (io::connected()) term.stale = true;
}

bool flush(const ScreenView& screen) {
  if (!io::connected()) return true;
  if (term.clipped && (screen.row_blanked || cursor_outside_window(screen)))
    term.stale = true;  // the window must move to the cursor, or be drawn anew
  if (term.stale) begin_repaint(screen);
  if (!term.drawn) term.drawn = anything_written(screen);
  draw_changes(screen);
  settle(screen);
  return io::send(term.out);
}

void restore() {
  if (!io::connected()) return;
  if (term.began) term.out += restore_sequence;
  if (term.shape_changed) term.out += shape_at_the_end();
  if (!term.look.visible || !term.look.visible_known) term.out += show_sequence;
  io::send(term.out);
  term.began = false;
  term.modes_set = false;
  term.shape_changed = false;
  term.look = {true, CursorShape::terminal_default, false};  // another program may change it
  term.handed_back = true;
  io::disarm_emergency();
}

void restore_emergency() { io::write_emergency(); }

}  // namespace tallygen::platform::terminal
