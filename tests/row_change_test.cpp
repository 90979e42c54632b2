// The cheapest change of one row and the cheapest cursor move, as pure
// functions of the rows, the cursor and the terminal's facts: the rules that
// the whole-screen tests reach only on some terminals (a terminal wider than
// the screen, one that returns at LF) or not at all (cells never drawn).
#include "platform/row_change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallygen::platform::row_change {
namespace {

// A row from text, '?' standing for an unknown cell.
std::vector<int> cells(const std::string& text) {
  // The "?" means only "unknown" here, so a table row can't ask for a literal question mark.
  std::vector<int> row;
  // The cast through unsigned char keeps a byte above 127 from becoming a negative cell where char
  // is signed.
  for (char c : text) row.push_back(c == '?' ? unknown : static_cast<unsigned char>(c));
  return row;
}

// The reverse of cells(), so that a resulting row can be compared with table text and printed in a
// failure.
std::string text(const std::vector<int>& row) {
  std::string result;
  for (int cell : row) result += cell == unknown ? '?' : static_cast<char>(cell);
  return result;
}

// Escape bytes become the letters ESC, so a failed comparison prints text instead of driving the
// terminal it is shown on. Both sides of each comparison go through it.
std::string visible(const std::string& bytes) {
  std::string result;
  for (char c : bytes) result += c == '\033' ? std::string("ESC") : std::string(1, c);
  return result;
}

// The common starting point: each test copies it and changes only the one field its table varies.
constexpr Terminal plain{
    .utf8 = false, .lf_returns = false, .scroll_bottom = 24, .rows_move = true};

// The expected bytes rest on their count. For the inserted X, the insert sequence and X take 4
// bytes against 5 for "Xcdef"; with rows_move false, the 5 bytes are expected. Erasing a tail
// takes 3 bytes, so it wins over eight blanks but loses to two.
TEST(RowChange, TheFewestBytesAndWhatTheRowThenShows) {
  struct Case {
    const char* what;
    const char* shown;
    const char* wanted;
    // The last two cases start elsewhere: one cursor is unknown, so its 1, 1 must not be relied
    // on, and the other is on row 2 and must stay there because nothing is written.
    Cursor from;  // on row 5
    bool rows_move;
    const char* bytes;
    const char* shown_after;
    // One past the last cell written, except at the row's end: z in column 12 of 12 leaves the
    // cursor on 12, not 13.
    int column_after;
  } cases[] = {
      {"an inserted character: the terminal moves the rest",
       "abcdef      ",
       "abXcdef     ",
       {true, 5, 3},
       true,
       "\033[@X",
       "abXcdef     ",
       4},
      {"a deleted character",
       "abcdef      ",
       "abdef       ",
       {true, 5, 3},
       true,
       "\033[P",
       "abdef       ",
       3},
      {"a terminal wider than the row: nothing moves",
       "abcdef      ",
       "abXcdef     ",
       {true, 5, 3},
       false,
       "Xcdef",
       "abXcdef     ",
       8},
      {"a long blank tail is erased",
       "abcdefghij  ",
       "ab          ",
       {true, 5, 3},
       true,
       "\033[K",
       "ab          ",
       3},
      {"a short blank tail is written over",
       "abc         ",
       "a           ",
       {true, 5, 2},
       true,
       "  ",
       "a           ",
       4},
      {"unknown wanted cells keep what is shown",
       "abcdef      ",
       "??X?????????",
       {true, 5, 3},
       true,
       "X",
       "abXdef      ",
       4},
      {"the cells on the way are written again",
       "axc         ",
       "a?b?????????",
       {true, 5, 1},
       true,
       "axb",
       "axb         ",
       4},
      {"unknown cells on the way are stepped over",
       "a?c         ",
       "a?b?????????",
       {true, 5, 1},
       true,
       "\033[2Cb",
       "a?b         ",
       4},
      {"the cursor stops on the last column",
       "            ",
       "           z",
       {true, 5, 12},
       true,
       "z",
       "           z",
       12},
      {"an unknown cursor goes by position",
       "abc         ",
       "abX         ",
       {false, 1, 1},
       true,
       "\033[5;3HX",
       "abX         ",
       4},
      {"nothing differs: no bytes",
       "abc         ",
       "abc?????????",
       {true, 2, 7},
       true,
       "",
       "abc         ",
       7},
  };
  for (const Case& c : cases) {
    Terminal terminal = plain;
    terminal.rows_move = c.rows_move;
    const std::vector<int> shown = cells(c.shown), wanted = cells(c.wanted);
    const Change change = change_row(terminal, 5, wanted, shown, c.from);
    EXPECT_EQ(visible(change.bytes), visible(c.bytes)) << c.what;
    // Wanted cells that are unknown must come out as they were shown, so this is not simply the
    // wanted row.
    EXPECT_EQ(text(change.shown), c.shown_after) << c.what;
    EXPECT_EQ(change.cursor.column, c.column_after) << c.what;
    // An empty byte string starts with its terminator, so differs() must be true exactly for the
    // cases that expect output.
    EXPECT_EQ(differs(wanted, shown), *c.bytes != '\0') << c.what;
  }
}

// With scroll_bottom at 24, a line feed can't lead from row 24 to row 25, so that move goes by
// position. Going up from 25 to 24 is still a plain cursor-up.
TEST(RowChange, CursorPathsDependOnTheScrollRegionAndTheLineFeed) {
  struct Case {
    Cursor from;
    int row, column;
    // Decides whether a line feed also goes to column 1. From 5, 10 to 7, 3 two line feeds then
    // reach 7, 1, and two blanks written over columns 1 and 2 reach column 3.
    bool lf_returns;
    const char* bytes;
  } cases[] = {
      {{true, 5, 10}, 6, 1, false, "\r\n"},
      {{true, 5, 10}, 6, 1, true, "\n"},  // LF returns by itself
      {{true, 5, 10}, 5, 1, true, "\r"},
      {{true, 5, 10}, 7, 3, true, "\n\n  "},
      {{true, 23, 4}, 24, 1, true, "\n"},
      {{true, 24, 1}, 25, 1, true, "\033[25H"},  // past the scroll region: neither LF nor CUD
      {{true, 24, 1}, 23, 1, true, "\033[A"},
      {{true, 25, 3}, 24, 3, false, "\033[A"},
      {{false, 5, 10}, 5, 10, false, "\033[5;10H"},
  };
  // All twelve cells are known blanks, so a path may move right by writing them again.
  const std::vector<int> row = cells("            ");
  for (const Case& c : cases) {
    Terminal terminal = plain;
    terminal.lf_returns = c.lf_returns;
    EXPECT_EQ(visible(path(terminal, c.from, c.row, c.column, row)), visible(c.bytes))
        << c.from.row << "," << c.from.column << " to " << c.row << "," << c.column
        << (c.lf_returns ? " LF returns" : "");
  }
}

}  // namespace
}  // namespace tallygen::platform::row_change
