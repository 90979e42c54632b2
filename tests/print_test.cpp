// Print statements: the fit rule on the screen, in a file and under redirected
// output, and the bytes that redirected output receives.
#include "console/print.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "platform/terminal.h"
#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen {
namespace {

using test::hex;

// On a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole string
// is erased and an empty row reads as "".
std::string trimmed_row(int number) {
  std::string text = screen::row_text(number);
  return text.erase(text.find_last_not_of(' ') + 1);
}

// is_number decides which of the other two fields counts; the defaults let text() set the string
// alone.
struct Item {
  std::string text;
  bool is_number = false;
  float number = 0;
};

void print_and_continue(const Item& item) {
  if (item.is_number)
    print_number_and_continue(item.number);
  else
    print_text_and_continue(item.text);
}

Item number(float value) { return Item{"", true, value}; }
Item text(std::string value) { return Item{std::move(value)}; }

// The screen alone, 80 x 25, with both standard handles the console.
struct PrintOnScreen : testing::Test {
  void SetUp() override { fresh_screen(); }
  // Static and apart from SetUp so that a loop over cases can start each one on an empty screen.
  // The file output is disconnected because the fake file below stays connected after a test that
  // used it.
  static void fresh_screen() {
    platform::terminal::attach(-1);
    console::set_redirection(true, true);
    screen::init(80, 25);
    connect_file_output(nullptr);
  }
};

TEST_F(PrintOnScreen, FitRuleAndWrapping) {
  const std::string text80(80, 'x'), text81 = std::string(80, 'x') + "y";
  std::string text300;
  // 80 is not a multiple of 26, so the second row of 80 starts with 'c' and not 'a': a lost or
  // repeated row would show.
  for (int i = 0; i < 300; ++i) text300 += static_cast<char>('a' + i % 26);
  // A cursor column of 81 means that the row is full and the move to the next one still pending. A
  // number prints with a blank on each side: 5 needs three columns and fills 78 to 80, while 15
  // needs four, would reach 81, and so goes to row 2 and leaves the cursor at column 5.
  struct Case {
    const char* what;
    int column;  // where the item starts: a run of dots fills the columns before
    Item item;
    std::vector<std::string> rows;  // rows 1, 2, ... as they read afterwards
    int cursor_row, cursor_column;
  } cases[] = {
      {"80 characters at column 1 fill one row", 1, text(text80), {text80, ""}, 1, 81},
      {"81 characters at column 1 wrap the last one", 1, text(text81), {text80, "y"}, 2, 2},
      {"the number 5 at column 78 fits exactly",
       78,
       number(5),
       {std::string(77, '.') + " 5", ""},
       1,
       81},
      {"the number 15 at column 78 goes on a new line",
       78,
       number(15),
       {std::string(77, '.'), " 15"},
       2,
       5},
      {"20 characters at column 70 go on a new line",
       70,
       text(std::string(20, 'z')),
       {std::string(69, '.'), std::string(20, 'z')},
       2,
       21},
      {"11 characters at column 70 fill the line and stay on it",
       70,
       text(std::string(11, 'z')),
       {std::string(69, '.') + std::string(11, 'z'), ""},
       1,
       81},
      {"an empty text on a full line adds no new line",
       81,
       text(""),
       {std::string(80, '.'), ""},
       1,
       81},
      {"300 characters at column 2 start on a new line",
       2,
       text(text300),
       {".", text300.substr(0, 80), text300.substr(80, 80), text300.substr(160, 80),
        text300.substr(240), ""},
       5,
       61},
      {"300 characters at column 1 wrap every 80",
       1,
       text(text300),
       {text300.substr(0, 80), text300.substr(80, 80), text300.substr(160, 80), text300.substr(240),
        ""},
       4,
       61},
  };
  for (const Case& c : cases) {
    fresh_screen();
    print_text_and_continue(std::string(static_cast<std::size_t>(c.column - 1), '.'));
    // A wrong starting column would make the checks after it meaningless, so the test stops here.
    ASSERT_EQ(screen::cursor_column(), c.column) << c.what;
    print_and_continue(c.item);
    // An expected "" at the end of a list checks that nothing spilled into the row below.
    for (std::size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(trimmed_row(static_cast<int>(r + 1)), c.rows[r]) << c.what << ", row " << r + 1;
    EXPECT_EQ(screen::cursor_row(), c.cursor_row) << c.what;
    EXPECT_EQ(screen::cursor_column(), c.cursor_column) << c.what;
  }
}

// After 80 characters the cursor waits at column 81 of row 1. Ending the statement has to use up
// that pending move and not add a second one, or "next" would land on row 3.
TEST_F(PrintOnScreen, EightyCharactersEndedLeaveNoBlankRow) {
  print_text_and_end(std::string(80, 'x'));
  print_text_and_end("next");
  EXPECT_EQ(trimmed_row(1), std::string(80, 'x'));
  EXPECT_EQ(trimmed_row(2), "next");
  EXPECT_EQ(screen::cursor_row(), 3);
  EXPECT_EQ(screen::cursor_column(), 1);
}

TEST_F(PrintOnScreen, EmptyTextAndEndIsABlankRow) {
  print_text_and_end("");
  print_text_and_end("a");
  EXPECT_EQ(trimmed_row(1), "");
  EXPECT_EQ(trimmed_row(2), "a");
}

TEST_F(PrintOnScreen, NumbersHaveTwoBlanksOnEachSideBetweenTexts) {
  print_text_and_continue("Now enter the ");
  print_number_and_continue(4);
  print_text_and_end(" answers");
  EXPECT_EQ(trimmed_row(1), "Now enter the  4  answers");
  EXPECT_EQ(screen::cursor_row(), 2);
}

TEST_F(PrintOnScreen, AnswerPromptLeavesTheCursorAfterIt) {
  print_text_and_end("");
  print_text_and_continue("#");
  print_number_and_continue(1);
  put_character('?');
  put_character(' ');
  // "#", " 1 ", "?" and " " take 1 + 3 + 1 + 1 = 6 columns, which puts the cursor at 7; the
  // seventh character compared is a blank cell not yet written.
  EXPECT_EQ(screen::row_text(2).substr(0, 7), "# 1 ?  ");
  EXPECT_EQ(screen::cursor_row(), 2);
  EXPECT_EQ(screen::cursor_column(), 7);
}

TEST_F(PrintOnScreen, PutTextHasNoFitRule) {
  print_text_and_continue(std::string(75, '.'));
  // Five columns are left, so five digits stay and five wrap. A print statement would have moved
  // all ten to row 2.
  put_text("0123456789");
  EXPECT_EQ(trimmed_row(1), std::string(75, '.') + "01234");
  EXPECT_EQ(trimmed_row(2), "56789");
}

// Code 13 goes to the start of row 2, where "cd" lands; code 11 takes the cursor back to row 1,
// column 1, where X replaces the a. Ending the line there leads to row 2 and leaves its text
// alone.
TEST_F(PrintOnScreen, ControlCodesInPrintedTextAreActedUpon) {
  print_text_and_end(
      "ab\rcd\x0b"
      "X");
  EXPECT_EQ(trimmed_row(1), "Xb");
  EXPECT_EQ(trimmed_row(2), "cd");
  EXPECT_EQ(screen::cursor_row(), 2);
}

// A file's side of a print statement, as the files layer hands it in.
struct FakeFile {
  std::string bytes;
  int column = 0;
  int width = 255;
  int statements = 0;
  bool selected = true;  // selected for the next statement
};
// The functions below capture nothing and reach their state through this object. It outlives a
// test, so each user assigns a new FakeFile first.
FakeFile fake;

// A line end resets the column itself, as its two bytes do not pass through the byte function. The
// end of a statement drops the selection, so one selection covers one statement.
constexpr FileOutput fake_file = {
    {[](std::uint8_t byte) {
       fake.bytes.push_back(static_cast<char>(byte));
       ++fake.column;
     },
     [] {
       fake.bytes += "\r\n";
       fake.column = 0;
     },
     [] { return fake.column; }, [] { return fake.width; },
     [] {
       ++fake.statements;
       fake.selected = false;
     }},
    [] { return fake.selected; },
    [] { fake.selected = false; },
};

TEST_F(PrintOnScreen, NumberZeroToAFileIsFiveBytesAndTheNextStatementGoesToTheScreen) {
  fake = FakeFile{};
  connect_file_output(&fake_file);
  print_number_and_end(0);
  EXPECT_EQ(hex(fake.bytes), "20 30 20 0D 0A");
  EXPECT_EQ(fake.statements, 1);
  print_text_and_end("on the screen");
  EXPECT_EQ(hex(fake.bytes), "20 30 20 0D 0A");
  EXPECT_EQ(trimmed_row(1), "on the screen");
}

TEST_F(PrintOnScreen, FitRuleInAFileUsesItsWidthAndWidth255IsNoLimit) {
  fake = FakeFile{};
  // With 8 of 10 columns used, two are left and "abc" needs three, so a line end comes first.
  fake.width = 10;
  fake.column = 8;
  connect_file_output(&fake_file);
  print_text_and_end("abc");
  EXPECT_EQ(fake.bytes, "\r\nabc\r\n");

  fake = FakeFile{};
  fake.column = 300;
  connect_file_output(&fake_file);
  print_text_and_end(std::string(300, 'a'));
  EXPECT_EQ(fake.bytes, std::string(300, 'a') + "\r\n");
}

TEST(PrintWideScreen, FitRuleAppliesAtTheWidestScreenToo) {
  platform::terminal::attach(-1);
  console::set_redirection(true, true);
  // 250 dots leave five of 255 columns, so the ten digits go to row 2. Width 255 lifts the limit
  // for a file but not for the screen.
  screen::init(255, 25);
  connect_file_output(nullptr);
  print_text_and_continue(std::string(250, '.'));
  print_text_and_continue("0123456789");
  EXPECT_EQ(screen::cursor_row(), 2);
  EXPECT_EQ(screen::cursor_column(), 11);
}

// Standard output redirected: its bytes are captured; the screen model stays.
struct RedirectedOutput : testing::Test {
  void SetUp() override {
    platform::terminal::attach(-1);
    console::set_redirection(true, false);
    screen::init(80, 25);
    connect_file_output(nullptr);
    bytes.clear();
    console::capture_redirected_output(&bytes);
  }
  // The capture points at a member of the fixture, which is destroyed after the test; left in
  // place, the pointer would dangle.
  void TearDown() override { console::capture_redirected_output(nullptr); }
  std::string bytes;
};

TEST_F(RedirectedOutput, BytesAndColumnOfEveryKindOfByte) {
  // used_columns counts from 0, so column 1 reads as 0. A tab leads to the next multiple of 8:
  // from 2 to 8, from 8 to 16. The text with a zero byte is built with its length, since it would
  // otherwise end at that byte.
  struct Case {
    const char* what;
    std::string written, expected;
    int used_columns;
  } cases[] = {
      {"plain bytes", "abc", "abc", 3},
      {"13 is CR LF", "ab\r", "ab\r\n", 0},
      {"10 is CR LF", "ab\n", "ab\r\n", 0},
      {"11 unchanged, column 1", "ab\x0b", "ab\x0b", 0},
      {"12 unchanged, column 1", "ab\x0c", "ab\x0c", 0},
      {"9 unchanged, to the next tab stop", "ab\t", "ab\t", 8},
      {"9 at a tab stop moves a whole stop", "abcdefgh\t", "abcdefgh\t", 16},
      {"0 is dropped and does not count", std::string("a\0b", 3), "ab", 2},
      {"7 unchanged and counts", "\a", "\a", 1},
      {"8, 27, 127 and 255 unchanged", "\x08\x1b\x7f\xff", "\x08\x1b\x7f\xff", 4},
      {"28 to 31 unchanged, no cursor action", "\x1c\x1d\x1e\x1f", "\x1c\x1d\x1e\x1f", 4},
      {"no wrap at the screen width", std::string(100, 'w'), std::string(100, 'w'), 100},
  };
  for (const Case& c : cases) {
    // Empties the captured bytes and starts the column again, so that no case inherits the line of
    // the one before.
    SetUp();
    put_text(c.written);
    EXPECT_EQ(hex(bytes), hex(c.expected)) << c.what;
    EXPECT_EQ(console::out_used_columns(), c.used_columns) << c.what;
    EXPECT_EQ(trimmed_row(1), "") << c.what << ": nothing reaches the screen";
  }
}

TEST_F(RedirectedOutput, PrintStatementsEndWithCrLf) {
  print_text_and_end("abc");
  print_text_and_end("");
  new_line();
  put_character(13);
  EXPECT_EQ(hex(bytes), hex("abc\r\n\r\n\r\n\r\n"));
}

// 77 dots and " 5 " make exactly 80 columns; " 15 " would make 81, so CR LF goes out before it.
TEST_F(RedirectedOutput, FitRuleUsesTheRedirectedColumn) {
  print_text_and_continue(std::string(77, '.'));
  print_number_and_continue(5);
  print_text_and_end("");
  print_text_and_continue(std::string(77, '.'));
  print_number_and_continue(15);
  EXPECT_EQ(bytes, std::string(77, '.') + " 5 \r\n" + std::string(77, '.') + "\r\n 15 ");
}

TEST_F(RedirectedOutput, TabStopCountsForTheFitRule) {
  put_text("ab\t");  // column 9: 72 columns left
  print_text_and_continue(std::string(72, 'x'));
  EXPECT_EQ(bytes, "ab\t" + std::string(72, 'x'));
  SetUp();
  put_text("ab\t");
  // One character more than the 72 that fit. If the tab counted as a single column, 77 would be
  // left and no line end would appear.
  print_text_and_continue(std::string(73, 'x'));
  EXPECT_EQ(bytes, "ab\t\r\n" + std::string(73, 'x'));
}

TEST_F(RedirectedOutput, ClearScreenActsOnTheScreenAndNotOnTheColumn) {
  // Put straight into the screen model, since redirected text does not reach it and there would be
  // nothing to clear.
  screen::put_glyph('x');
  print_text_and_continue(std::string(70, '.'));
  clear_screen();
  EXPECT_EQ(trimmed_row(1), "") << "the screen model is cleared";
  EXPECT_EQ(bytes, std::string(70, '.')) << "nothing is written for it";
  // The column is still 70 after the clear, so 20 characters do not fit in the ten left. Had the
  // clear reset it, they would follow the dots directly.
  print_text_and_continue(std::string(20, 'z'));
  EXPECT_EQ(bytes, std::string(70, '.') + "\r\n" + std::string(20, 'z'));
}

TEST_F(RedirectedOutput, DialogueStartArrivesAsLines) {
  clear_screen();
  print_text_and_end("The file will create a Vote Subject File.  Max Question lines is");
  print_text_and_end("No commas are allowed in the questions or answers.");
  print_text_and_end("");
  put_text("TOPIC: ");
  put_character('?');
  put_character(' ');
  EXPECT_EQ(bytes,
            "The file will create a Vote Subject File.  Max Question lines is\r\n"
            "No commas are allowed in the questions or answers.\r\n"
            "\r\n"
            "TOPIC: ? ");
}

// The column is 8 bits wide: after 256 bytes on one line it is back at 1, so
// the next item is taken as starting a line.
TEST_F(RedirectedOutput, ColumnIsEightBitsWide) {
  print_text_and_continue(std::string(256, 'a'));
  EXPECT_EQ(console::out_used_columns(), 0);
  // 80 characters fit only on a line that counts as empty, so the missing CR LF shows that the
  // column went back to its start.
  print_text_and_continue(std::string(80, 'c'));
  EXPECT_EQ(bytes, std::string(256, 'a') + std::string(80, 'c'));
}

}  // namespace
}  // namespace tallygen
