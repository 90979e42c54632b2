// The screen model: control codes, wrapping, scrolling, clear screen and the key line.
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "platform/terminal.h"
#include "support/layers.h"

namespace tallygen {
namespace {

// Each label but the last is padded to eight columns. There are no blanks after the 10, so the
// text equals what row() returns after its trimming.
constexpr char key_labels[] =
    "1       2       3       4       5       6       7       8       9       10";

// A fresh 80 x 25 screen with both standard handles the console and no terminal.
struct ScreenModel : testing::Test {
  void SetUp() override { fresh_screen(); }
  // Static and apart from SetUp so that a table test can start over for every case within one
  // test.
  static void fresh_screen() {
    platform::terminal::attach(-1);
    console::set_redirection(true, true);
    screen::init(80, 25);
  }
  // A row's characters with the trailing blanks cut.
  static std::string row(int number) {
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased and the result is empty.
    std::string text = screen::row_text(number);
    return text.erase(text.find_last_not_of(' ') + 1);
  }
  // Gives each row its own text, so a scroll or a stray write shows up. Row 25 is left alone, and
  // the cursor ends on row 24 just after the text, at column 7.
  static void fill_viewport() {
    for (int r = 1; r <= 24; ++r) {
      screen::set_cursor(r, 1);
      for (char c : "row " + std::to_string(r)) screen::put_glyph(static_cast<std::uint8_t>(c));
    }
  }
};

// Column 81 stands for a full line: the 80th cell is written but the wrap waits for the next
// output. Tab stops are columns 1, 9, 17 and so on up to 81, which is why a tab from column 80
// writes one blank and ends at 81.
TEST_F(ScreenModel, ControlCodeTable) {
  struct Case {
    const char* what;
    int row, column;
    std::uint8_t byte;
    int expected_row, expected_column;
    // False for the glyph on a full line as well: it lands in column 1 of the next row, and column
    // 81 has no cell to look at.
    bool glyph;  // the byte lands in the cell at the starting position
  } cases[] = {
      {"9 from column 1 to column 9", 3, 1, 9, 3, 9, false},
      {"9 from column 8 writes one blank", 3, 8, 9, 3, 9, false},
      {"9 from column 9 writes eight blanks", 3, 9, 9, 3, 17, false},
      {"9 from column 80 fills the line", 3, 80, 9, 3, 81, false},
      {"9 on a full line starts the next one", 3, 81, 9, 4, 9, false},
      {"10 is a new line", 3, 40, 10, 4, 1, false},
      {"13 is a new line", 3, 40, 13, 4, 1, false},
      {"11 homes the cursor", 9, 40, 11, 1, 1, false},
      {"12 clears and homes", 9, 40, 12, 1, 1, false},
      {"28 one right", 5, 10, 28, 5, 11, false},
      {"28 from column 80 to the next row", 5, 80, 28, 6, 1, false},
      {"28 from a full line to the next row", 5, 81, 28, 6, 1, false},
      {"28 at column 80 of row 24 stays", 24, 80, 28, 24, 80, false},
      {"29 one left", 5, 10, 29, 5, 9, false},
      {"29 from column 1 to the row above", 5, 1, 29, 4, 80, false},
      {"29 from a full line to column 80", 5, 81, 29, 5, 80, false},
      {"29 at column 1 of row 1 stays", 1, 1, 29, 1, 1, false},
      {"30 one up", 5, 10, 30, 4, 10, false},
      {"30 on row 1 stays", 1, 10, 30, 1, 10, false},
      {"31 one down", 5, 10, 31, 6, 10, false},
      {"31 on row 24 stays, no scroll", 24, 10, 31, 24, 10, false},
      {"8 is a glyph", 5, 10, 8, 5, 11, true},
      {"27 is a glyph", 5, 10, 27, 5, 11, true},
      {"0 is a glyph", 5, 10, 0, 5, 11, true},
      {"127 is a glyph", 5, 10, 127, 5, 11, true},
      {"255 is a glyph", 5, 10, 255, 5, 11, true},
      {"a glyph on a full line wraps first", 5, 81, 'x', 6, 2, false},
  };
  for (const Case& c : cases) {
    // Without this, cells and cursor left by one case would carry over into the next.
    fresh_screen();
    screen::set_cursor(c.row, c.column);
    screen::put_character(c.byte);
    EXPECT_EQ(screen::cursor_row(), c.expected_row) << c.what;
    EXPECT_EQ(screen::cursor_column(), c.expected_column) << c.what;
    if (c.glyph) {
      EXPECT_EQ(screen::cell(c.row, c.column).character, c.byte) << c.what;
      EXPECT_EQ(screen::cell(c.row, c.column).attribute, screen::text_attribute) << c.what;
    }
  }
}

TEST_F(ScreenModel, TabWritesBlanksOverWhatWasThere) {
  screen::set_cursor(2, 1);
  for (char c : std::string("abcdefghij")) screen::put_glyph(static_cast<std::uint8_t>(c));
  // From column 3 the tab runs to column 9, so six blanks replace c to h, and i and j stay.
  screen::set_cursor(2, 3);
  screen::put_character(9);
  EXPECT_EQ(row(2), "ab      ij");
}

TEST_F(ScreenModel, ControlCodesThatDoNotMoveLeaveTheCellsAlone) {
  fill_viewport();
  screen::set_cursor(5, 3);
  // From 5, 3 the codes go right, left, up and down, back to 5, 3, and then home. They pass over
  // written cells, which must keep their text.
  for (std::uint8_t byte : {28, 29, 30, 31, 11}) screen::put_character(byte);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), "row " + std::to_string(r));
}

TEST_F(ScreenModel, NewLineOnRow24ScrollsTheViewportAndLeavesTheKeyLine) {
  screen::set_key_line(true);
  fill_viewport();
  screen::set_cursor(24, 30);
  // Called directly on the last viewport row, so rows 2 to 24 move up by one and row 1 is lost,
  // while row 25 takes no part.
  screen::next_row();
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(row(r), "row " + std::to_string(r + 1));
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(row(25), key_labels);
  EXPECT_EQ(screen::cursor_row(), 24);
  EXPECT_EQ(screen::cursor_column(), 1);
  EXPECT_EQ(screen::cell(24, 1).attribute, screen::blank_attribute);
}

TEST_F(ScreenModel, WrappingOnRow24Scrolls) {
  // The a and b fill columns 79 and 80. Only c scrolls the screen, which carries ab up to row 23
  // and puts c in column 1 of row 24.
  screen::set_cursor(24, 79);
  for (char c : std::string("abc")) screen::put_glyph(static_cast<std::uint8_t>(c));
  // Column 79 is index 78. The row must not be scrolled before b is written, or the two letters
  // would be split.
  EXPECT_EQ(row(23).substr(78), "ab");
  EXPECT_EQ(row(24), "c");
  EXPECT_EQ(screen::cursor_row(), 24);
  EXPECT_EQ(screen::cursor_column(), 2);
}

// The key line is off here, so row 25 must be blank too; the next test covers the case where it is
// on.
TEST_F(ScreenModel, ClearScreenBlanksAllRowsAndHomesTheCursor) {
  fill_viewport();
  screen::set_cursor(12, 7);
  screen::clear();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), "") << "row " << r;
  EXPECT_EQ(screen::cursor_row(), 1);
  EXPECT_EQ(screen::cursor_column(), 1);
  EXPECT_EQ(screen::cell(10, 10).attribute, screen::blank_attribute);
}

TEST_F(ScreenModel, ClearScreenRedrawsAKeyLineThatIsOn) {
  screen::set_key_line(true);
  fill_viewport();
  screen::clear();
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(row(r), "");
  EXPECT_EQ(row(25), key_labels);
}

TEST_F(ScreenModel, KeyLineLabelsAndSwitchingItOff) {
  EXPECT_FALSE(screen::key_line_on());
  EXPECT_EQ(row(25), "");
  // A position away from both home and row 25, so the checks at the end show that drawing and
  // removing the labels leaves the cursor where it was.
  screen::set_cursor(7, 12);
  screen::set_key_line(true);
  EXPECT_EQ(row(25), key_labels);
  // Nine labels of eight columns take up 72, so the tenth starts at column 73.
  EXPECT_EQ(screen::cell(25, 73).character, '1');
  EXPECT_EQ(screen::cell(25, 74).character, '0');
  screen::set_key_line(false);
  EXPECT_EQ(row(25), "");
  EXPECT_EQ(screen::cursor_row(), 7);
  EXPECT_EQ(screen::cursor_column(), 12);
}

TEST_F(ScreenModel, OtherSizesScrollAboveTheirLastRow) {
  // Replaces the 80 x 25 screen from SetUp. The last row stays outside the viewport at this size
  // too, which leaves 9 rows to scroll.
  screen::init(40, 10);
  EXPECT_EQ(screen::viewport_rows(), 9);
  screen::set_cursor(9, 40);
  // This fills the line without scrolling; the row moves up only when b arrives, so a ends on row
  // 8.
  screen::put_glyph('a');
  screen::put_glyph('b');  // wraps: the line is full, row 9 is the last of the viewport
  EXPECT_EQ(screen::row_text(8).substr(39), "a");
  EXPECT_EQ(screen::row_text(9).substr(0, 1), "b");
  EXPECT_EQ(screen::cursor_row(), 9);
}

}  // namespace
}  // namespace tallygen
