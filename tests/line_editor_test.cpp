// The line editor against the screen model: keys from a script, bells counted
// on standard output, redirected standard input from a file on descriptor 0.
#include "console/line_editor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <variant>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "support/key_script.h"
#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen {
namespace {
using namespace platform;
using test::script;

using Keys = std::vector<int>;

// Keys from a mix of typed texts and single key codes.
Keys keys(std::initializer_list<std::variant<std::string_view, int>> parts) {
  Keys all;
  for (const auto& part : parts) {
    if (const int* key = std::get_if<int>(&part))
      all.push_back(*key);
    else
      for (char c : std::get<std::string_view>(part)) all.push_back(static_cast<unsigned char>(c));
  }
  return all;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

class LineEditor : public ::testing::Test {
 protected:
  bool saved_stdin = console::stdin_is_console();
  bool saved_stdout = console::stdout_is_console();
  std::string redirected;

  void SetUp() override {
    screen::init(80, 25);
    console::set_redirection(true, true);
    redirected.clear();
    console::capture_redirected_output(&redirected);
    test::start_script();
  }
  void TearDown() override {
    use_default_key_source();
    console::capture_redirected_output(nullptr);
    console::set_redirection(saved_stdin, saved_stdout);
  }

  // The prompt's place: `text` written at row, column, the cursor after it.
  void prompt_at(int row, int column, std::string_view text = "") {
    screen::set_cursor(row, column);
    for (char c : text) screen::put_glyph(static_cast<std::uint8_t>(c));
  }

  test::Outcome read() {
    return test::run_caught([] { return read_line(); });
  }
  test::Outcome read(const Keys& strokes) {
    for (int key : strokes) script.press(key);
    script.enter();
    return read();
  }
  // A line of `length` x's typed at the console, then the cursor moved to `cursor`.
  void line_of(std::size_t length, std::size_t cursor) {
    script.type(std::string(length, 'x'));
    if (cursor < length) script.press(key_home).press(key_right, static_cast<int>(cursor));
  }
};

TEST_F(LineEditor, EditingKeysGiveTheText) {
  struct Case {
    const char* name;
    Keys strokes;
    std::string text;
    int bells = 0;
  } cases[] = {
      {"typed", keys({"abc"}), "abc"},
      {"every character 32 to 255 is typed", keys({" ~", 127, 128, 254, 255}),
       " ~\x7f\x80\xfe\xff"},
      {"storing control characters", keys({1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26}),
       "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a"},
      {"backspace at the end", keys({"abc", 8}), "ab"},
      {"backspace at position 0 deletes under the cursor", keys({"abc", key_home, 8}), "bc"},
      {"backspace on an empty line", keys({8}), ""},
      {"del in the middle", keys({"abcd", key_left, key_left, key_delete}), "abd"},
      {"del at the end", keys({"abc", key_delete}), "abc"},
      {"overwrite from the cursor", keys({"abcd", key_home, "XY"}), "XYcd"},
      {"overwrite past the end lengthens", keys({"abcd", key_home, "VWXYZ"}), "VWXYZ"},
      {"insert moves the rest right",
       keys({"abcd", key_home, key_right, key_right, key_insert, "XY"}), "abXYcd"},
      {"ctrl-r is ins", keys({"abcd", key_home, 18, "X"}), "Xabcd"},
      {"ins twice is overwrite", keys({"abcd", key_home, key_insert, key_insert, "X"}), "Xbcd"},
      {"right at the end types a blank", keys({"abc", key_right}), "abc "},
      {"ctrl-backslash at the end types a blank", keys({"abc", 28, "d"}), "abc d"},
      {"right in the middle only moves", keys({"abc", key_home, key_right, "X"}), "aXc"},
      {"left at position 0 stays", keys({"ab", key_home, key_left, 29, "X"}), "Xb"},
      {"home and end", keys({"abc", 11, "X", 14, "Y"}), "XbcY"},
      {"end key", keys({"abc", key_home, key_end, "d"}), "abcd"},
      {"ctrl-e deletes to the end", keys({"abcdef", key_home, key_right, key_right, 5}), "ab"},
      {"ctrl-end deletes to the end", keys({"abcdef", key_left, key_ctrl_end, "X"}), "abcdeX"},
      {"esc erases the line", keys({"abc", 27, "de"}), "de"},
      {"ctrl-u erases the line", keys({"abc", 21, "de"}), "de"},
      {"tab to the next stop of the line", keys({"ab", 9, "c"}), "ab" + blanks(6) + "c"},
      {"tab at a stop is eight blanks", keys({"abcdefgh", 9, "i"}), "abcdefgh" + blanks(8) + "i"},
      {"ctrl-left from the end onto the word", keys({"one two  ", key_ctrl_left, "X"}),
       "one Xwo  "},
      {"ctrl-b is ctrl-left", keys({"one two  ", 2, 2, "X"}), "Xne two  "},
      {"ctrl-right from the start onto the next word",
       keys({"one two  ", key_home, key_ctrl_right, "X"}), "one Xwo  "},
      {"ctrl-f to the end past the last word", keys({"one two  ", key_home, 6, 6, "X"}),
       "one two  X"},
      {"digits are word characters, _ is not", keys({"a1_b2", key_ctrl_left, "X"}), "a1_X2"},
      {"code page letters are not word characters",
       keys({"ab\x82"
             "cd",
             2, "X"}),
       "ab\x82Xd"},
      {"enter in the middle takes the whole line", keys({"abc", key_home, 13}), "abc"},
      {"line feed does nothing", keys({"ab", 10, "c"}), "abc"},
      {"function keys and unknown keys do nothing",
       keys({"a", key_f1, key_f1 + 4, key_f12, key_other, 20, 20, "b"}), "ab"},
      {"bell keys",
       keys({"a", key_up, key_down, 30, 31, key_ctrl_home, 12, key_ctrl_page_down, 7, "b"}), "ab",
       8},
      {"more bell keys",
       keys({key_page_up, key_page_down, key_shift_tab, key_ctrl_page_up, key_ctrl_print_screen,
             key_ctrl_2, 0, key_alt_digit, key_alt_letter, key_modified_function}),
       "", 10},
      {"a character outside the code page rings", keys({"a", key_not_in_code_page, "b"}), "ab", 1},
      {"signal interruption with none pending", keys({"a", key_interrupted, "b"}), "ab"},
  };
  for (const Case& c : cases) {
    SetUp();
    while (take_pending_signal() != 0) {
    }
    test::Outcome outcome = read(c.strokes);
    EXPECT_EQ(test::hex(outcome.text), test::hex(c.text)) << c.name;
    EXPECT_EQ(outcome.bells, c.bells) << c.name;
    EXPECT_EQ(outcome.error, 0) << c.name;
  }
}

TEST_F(LineEditor, InsertModeColumnOfTheKeyTable) {
  enum Mode { kept, off, switched };
  struct Case {
    int key;
    Mode mode;
  } cases[] = {
      {'a', kept},
      {200, kept},
      {1, kept},
      {4, kept},
      {15, kept},
      {16, kept},
      {17, kept},
      {19, kept},
      {22, kept},
      {26, kept},
      {8, kept},
      {key_delete, kept},
      {key_insert, switched},
      {18, switched},
      {9, kept},
      {key_left, off},
      {29, off},
      {key_right, off},
      {28, off},
      {key_home, off},
      {11, off},
      {key_end, off},
      {14, off},
      {key_ctrl_left, off},
      {2, off},
      {key_ctrl_right, off},
      {6, off},
      {key_ctrl_end, off},
      {5, off},
      {27, off},
      {21, off},
      {10, off},
      {20, kept},
      {key_f1, kept},
      {key_f12, kept},
      {key_up, kept},
      {key_down, kept},
      {30, kept},
      {31, kept},
      {key_ctrl_home, kept},
      {12, kept},
      {key_ctrl_page_down, kept},
      {7, kept},
      {key_page_up, kept},
      {key_page_down, kept},
      {key_shift_tab, kept},
      {key_ctrl_page_up, kept},
      {key_ctrl_print_screen, kept},
      {key_ctrl_2, kept},
      {key_alt_digit, kept},
      {key_alt_letter, kept},
      {key_modified_function, kept},
      {key_other, kept},
  };
  for (const Case& c : cases) {
    for (bool insert_before : {false, true}) {
      SetUp();
      script.type("abcdef").press(key_home).press(key_right, 2);
      if (insert_before) script.press(key_insert);
      std::size_t key_index = script.strokes.size();
      script.press(c.key).type("Z");
      read({});
      ASSERT_GT(script.waits.size(), key_index + 1);
      bool expected = c.mode == kept ? insert_before : c.mode == switched && !insert_before;
      EXPECT_EQ(script.waits[key_index].insert, insert_before) << c.key;
      EXPECT_EQ(script.waits[key_index + 1].insert, expected)
          << "key " << c.key << (insert_before ? " in insert mode" : " in overwrite mode");
    }
  }
}

TEST_F(LineEditor, FullLineRefusesTheNextCharacterWithTheBellAndTakesOneAfterBackspace) {
  line_of(255, 255);
  script.type("y").press(8).type("z");
  test::Outcome outcome = read({});
  EXPECT_EQ(outcome.text, std::string(254, 'x') + "z");
  EXPECT_EQ(outcome.bells, 1);
}

TEST_F(LineEditor, FullLineInTheMiddleOverwritesButRefusesToInsert) {
  struct Case {
    bool insert;
    std::string text;
    int bells;
  } cases[] = {
      {false, std::string(100, 'x') + "y" + std::string(154, 'x'), 0},
      {true, std::string(255, 'x'), 1},
  };
  for (const Case& c : cases) {
    SetUp();
    line_of(255, 100);
    if (c.insert) script.press(key_insert);
    test::Outcome outcome = read(keys({"y"}));
    EXPECT_EQ(outcome.text, c.text) << c.insert;
    EXPECT_EQ(outcome.bells, c.bells) << c.insert;
  }
}

TEST_F(LineEditor, RightAtTheEndOfAFullLineRings) {
  line_of(255, 255);
  test::Outcome outcome = read({key_right});
  EXPECT_EQ(outcome.text, std::string(255, 'x'));
  EXPECT_EQ(outcome.bells, 1);
}

TEST_F(LineEditor, TabNearTheLimitCountsOnlyWhatPassesTheEnd) {
  struct Case {
    std::size_t length, cursor;
    bool insert;
    std::string text;
    int bells;
  } cases[] = {
      {247, 247, false, std::string(247, 'x') + " ", 0},
      {248, 248, false, std::string(248, 'x'), 1},
      {255, 255, false, std::string(255, 'x'), 1},
      {255, 100, false, std::string(100, 'x') + blanks(4) + std::string(151, 'x'), 0},
      {252, 100, true, std::string(252, 'x'), 1},
      {251, 100, true, std::string(100, 'x') + blanks(4) + std::string(151, 'x'), 0},
      {251, 246, false, std::string(246, 'x') + blanks(2) + std::string(3, 'x'), 0},
      {250, 248, false, std::string(250, 'x'), 1},
  };
  for (const Case& c : cases) {
    SetUp();
    line_of(c.length, c.cursor);
    if (c.insert) script.press(key_insert);
    test::Outcome outcome = read({9});
    EXPECT_EQ(outcome.text, c.text) << c.length << " at " << c.cursor;
    EXPECT_EQ(outcome.bells, c.bells) << c.length << " at " << c.cursor;
  }
}

TEST_F(LineEditor, TabStopsCountFromTheLineNotTheScreen) {
  prompt_at(1, 1, "? ");
  test::Outcome outcome = read(keys({"ab", 9, "c"}));
  EXPECT_EQ(outcome.text, "ab" + blanks(6) + "c");
  EXPECT_EQ(screen::row_text(1), "? ab" + blanks(6) + "c" + blanks(69));
}

TEST_F(LineEditor, TypedAheadKeysGoInAsRunsOfAtMostSixteen) {
  struct Case {
    const char* name;
    std::size_t length;  // x's typed first, one at a time
    bool typed_ahead;
    Keys more;
    std::size_t expected_length;
    int bells;
  } cases[] = {
      // One at a time each character is its own run.
      {"typed one at a time", 240, false, keys({std::string(20, 'y')}), 255, 5},
      // Typed ahead: the first 16 make a run that would pass 255, refused whole;
      // the last four are a run of their own.
      {"typed ahead", 240, true, keys({std::string(20, 'y')}), 244, 1},
      {"a short run refused whole", 252, true, keys({"abcde"}), 252, 1},
      {"a run that just fits", 250, true, keys({"abcde"}), 255, 0},
      // An ignored key leaves the run gathering: "abc" is one run, refused.
      {"an ignored key inside a run", 253, true, keys({"ab", key_other, "c"}), 253, 1},
      // Any other key puts the run in first: "ab" fits, "c" does not.
      {"a function key inside a run", 253, true, keys({"ab", key_f1, "c"}), 255, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    script.type(std::string(c.length, 'x'));
    for (std::size_t i = 0; i < c.more.size(); ++i) script.add(c.more[i], c.typed_ahead && i > 0);
    test::Outcome outcome = read({});
    EXPECT_EQ(outcome.text.size(), c.expected_length) << c.name;
    EXPECT_EQ(outcome.bells, c.bells) << c.name;
  }
}

TEST_F(LineEditor, RunTypedAheadInInsertModeMovesTheRestRight) {
  script.type("abcd").press(key_home).press(key_right).press(key_insert).paste("XYZ");
  EXPECT_EQ(read({}).text, "aXYZbcd");
  EXPECT_EQ(screen::row_text(1).substr(0, 8), "aXYZbcd ");
}

TEST_F(LineEditor, RedirectedInputBuildsRunsOfSixteenWithoutAskingForWaitingKeys) {
  console::set_redirection(false, true);
  // 250 x's: 15 runs of 16 go in, and the run of the last 10 x's and "abcdef"
  // would pass 255 and is refused whole; "gh" go in at Enter.
  script.type(std::string(250, 'x')).type("abcdefgh");
  test::Outcome outcome = read({});
  EXPECT_EQ(outcome.text, std::string(240, 'x') + "gh");
  EXPECT_EQ(outcome.bells, 1);
}

TEST_F(LineEditor, EscBlanksTheLineOnTheScreen) {
  prompt_at(5, 1, "? ");
  script.type("0123456789").look().press(27).look();
  read({});
  ASSERT_EQ(script.looks.size(), 2u);
  EXPECT_EQ(script.looks[0].rows[4], "? 0123456789" + blanks(68));
  EXPECT_EQ(script.looks[1].rows[4], "? " + blanks(78));
  EXPECT_EQ(script.looks[1].row, 5);
  EXPECT_EQ(script.looks[1].column, 3);
}

TEST_F(LineEditor, DeletingBlanksWhatTheLineLost) {
  script.type("abcdef").press(key_home).press(key_right).press(key_delete).look();
  EXPECT_EQ(read({}).text, "acdef");
  EXPECT_EQ(script.looks[0].rows[0].substr(0, 7), "acdef  ");
  EXPECT_EQ(script.looks[0].column, 2);
}

TEST_F(LineEditor, ControlCharactersShowAsGlyphs) {
  prompt_at(3, 10);
  script.type("\x01\x1a\x18").look();
  read({});
  EXPECT_EQ(script.looks[0].rows[2].substr(9, 3), "\x01\x1a\x18");
  EXPECT_EQ(script.looks[0].row, 3);
  EXPECT_EQ(script.looks[0].column, 13);
}

TEST_F(LineEditor, PromptEndingAtTheRightEdgeStartsTheLineOnTheNextRow) {
  struct Case {
    int row;
    int line_row;  // where the line shows
  } cases[] = {{3, 4}, {24, 24}};
  for (const Case& c : cases) {
    SetUp();
    prompt_at(c.row, 1, std::string(78, 'p') + "? ");
    ASSERT_EQ(screen::cursor_column(), 81);
    script.look().type("ab").look();
    EXPECT_EQ(read({}).text, "ab");
    EXPECT_EQ(script.looks[0].row, c.line_row) << c.row;
    EXPECT_EQ(script.looks[0].column, 1) << c.row;
    EXPECT_EQ(script.looks[1].rows[c.line_row - 1].substr(0, 3), "ab ") << c.row;
    EXPECT_EQ(script.looks[1].rows[c.line_row - 2], std::string(78, 'p') + "? ") << c.row;
  }
}

TEST_F(LineEditor, TextFillingTheRowShowsTheCursorOnTheNextRow) {
  prompt_at(2, 1, "? ");
  script.type(std::string(78, 'x')).look().press(key_left).look().press(key_right).look();
  read({});
  EXPECT_EQ(script.looks[0].row, 3);
  EXPECT_EQ(script.looks[0].column, 1);
  EXPECT_EQ(script.looks[1].row, 2);
  EXPECT_EQ(script.looks[1].column, 80);
  EXPECT_EQ(script.looks[2].row, 3);
  EXPECT_EQ(script.looks[2].column, 1);
}

TEST_F(LineEditor, FillingTheBottomRowScrollsToShowTheCursor) {
  prompt_at(24, 1);
  script.type(std::string(80, 'x')).look();
  read({});
  EXPECT_EQ(script.looks[0].rows[22], std::string(80, 'x'));
  EXPECT_EQ(script.looks[0].rows[23], blanks(80));
  EXPECT_EQ(script.looks[0].row, 24);
  EXPECT_EQ(script.looks[0].column, 1);
}

TEST_F(LineEditor, LineWrappingPastTheBottomScrollsAndKeepsItsStart) {
  prompt_at(1, 1, "top");
  prompt_at(24, 69, "? ");
  script.type("abcdefghijklmnopqrst").look().press(key_home).look().press(key_end).look();
  script.press(27).look();
  EXPECT_EQ(read({}).text, "");
  const test::Look& typed = script.looks[0];
  EXPECT_EQ(typed.rows[0], blanks(80));  // "top" scrolled away
  EXPECT_EQ(typed.rows[22], blanks(68) + "? abcdefghij");
  EXPECT_EQ(typed.rows[23], "klmnopqrst" + blanks(70));
  EXPECT_EQ(typed.rows[24], blanks(80));  // the key line stays
  EXPECT_EQ(std::pair(typed.row, typed.column), std::pair(24, 11));
  EXPECT_EQ(std::pair(script.looks[1].row, script.looks[1].column), std::pair(23, 71));
  EXPECT_EQ(std::pair(script.looks[2].row, script.looks[2].column), std::pair(24, 11));
  const test::Look& erased = script.looks[3];
  EXPECT_EQ(erased.rows[22], blanks(68) + "? " + blanks(10));
  EXPECT_EQ(erased.rows[23], blanks(80));
  EXPECT_EQ(std::pair(erased.row, erased.column), std::pair(23, 71));
}

TEST_F(LineEditor, EnterOnAnEarlierRowLeavesTheCursorAfterTheWholeLine) {
  script.type(std::string(100, 'x')).press(key_home);
  EXPECT_EQ(read({}).text.size(), 100u);
  EXPECT_EQ(std::pair(screen::cursor_row(), screen::cursor_column()), std::pair(2, 21));
}

TEST_F(LineEditor, CtrlTShowsTheKeyLineAndASecondOneBlanksIt) {
  // Ten cells of 8 columns, each the key's number followed by blanks.
  std::string labels;
  for (int key = 1; key <= 10; ++key) {
    std::string cell = std::to_string(key);
    cell.resize(8, ' ');
    labels += cell;
  }
  script.type("ab").press(key_left).press(key_insert).press(20).look().press(20).look();
  EXPECT_EQ(read(keys({"X"})).text, "aXb");
  ASSERT_EQ(script.looks.size(), 2u);
  EXPECT_EQ(script.looks[0].rows[24], labels);
  EXPECT_EQ(script.looks[1].rows[24], blanks(80));
  for (const test::Look& look : script.looks) {
    EXPECT_EQ(look.rows[0].substr(0, 3), "ab ");
    EXPECT_EQ(std::pair(look.row, look.column), std::pair(1, 2));
    EXPECT_TRUE(look.insert);
  }
}

TEST_F(LineEditor, BreakShowsTheWholeLineDropsTypedAheadKeysAndStops) {
  for (int break_key : {3, static_cast<int>(key_ctrl_break)}) {
    SetUp();
    script.type("abc").press(key_home).press(break_key);
    script.add('z', true);
    script.add('z', true);
    test::Outcome outcome = read();
    EXPECT_TRUE(outcome.broke) << break_key;
    EXPECT_EQ(script.discards, 1) << break_key;
    EXPECT_EQ(script.next, script.strokes.size()) << break_key;
    EXPECT_EQ(screen::cursor_column(), 4) << break_key;
  }
}

TEST_F(LineEditor, EndOfKeysRaisesInputPastEndWithTheCursorAtTheEnd) {
  script.type("abc").press(key_home);
  test::Outcome outcome = read();
  EXPECT_EQ(outcome.error, 62);
  EXPECT_EQ(screen::cursor_column(), 4);
}

TEST_F(LineEditor, WhereEchoAndAcceptedLineGoUnderRedirection) {
  struct Case {
    bool stdin_console, stdout_console;
    bool echo;
    std::string redirected;
  } cases[] = {
      {true, true, true, ""},
      {true, false, true, "abc"},
      {false, true, true, ""},
      {false, false, false, "abc"},
  };
  for (const Case& c : cases) {
    SetUp();
    console::set_redirection(c.stdin_console, c.stdout_console);
    prompt_at(3, 81);  // also the edge rule must leave the screen alone
    test::Outcome outcome = read(keys({"abc", 20}));
    EXPECT_EQ(outcome.text, "abc");
    EXPECT_EQ(redirected, c.redirected) << c.stdin_console << c.stdout_console;
    EXPECT_EQ(screen::row_text(4).substr(0, 3), c.echo ? "abc" : "   ");
    EXPECT_EQ(screen::key_line_on(), c.echo);
    EXPECT_EQ(std::pair(screen::cursor_row(), screen::cursor_column()),
              c.echo ? std::pair(4, 4) : std::pair(3, 81));
  }
}

// Redirected standard input: bytes from a file on descriptor 0, read by the
// key source that read_line picks itself when standard input is not the console.
class RedirectedInput : public LineEditor {
 protected:
  int saved_stdin_fd = -1;

  void SetUp() override {
    LineEditor::SetUp();
    use_default_key_source();
    console::set_redirection(false, true);
  }
  void TearDown() override {
    if (saved_stdin_fd >= 0) {
      ::dup2(saved_stdin_fd, 0);
      ::close(saved_stdin_fd);
      saved_stdin_fd = -1;
    }
    redirected_key_source().discard_typeahead();
    LineEditor::TearDown();
  }
  void feed(const std::string& bytes) {
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    std::rewind(file);
    if (saved_stdin_fd < 0) saved_stdin_fd = ::dup(0);
    ::dup2(::fileno(file), 0);
    std::fclose(file);
    redirected_key_source().discard_typeahead();
  }
};

TEST_F(RedirectedInput, BytesGoThroughTheKeyTable) {
  using namespace std::string_literals;
  enum End { more, past_end, broke };
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    End end;
    int bells = 0;
  } cases[] = {
      {"abc\r\ndef\r\n", {"abc", "def"}, past_end},
      {"abc\r\ndef", {"abc"}, past_end},
      {"", {}, past_end},
      {"\r\n\r\n", {"", ""}, past_end},
      {"a\0b\r"s,
       {"a\xfe"
        "b"},
       more},
      {"ab\x03"
       "cd\r",
       {},
       broke},
      {"abc\x1b"
       "de\r",
       {"de"},
       more},
      {"a\tb\r", {"a" + blanks(7) + "b"}, more},
      {"a\x7f\x01\r", {"a\x7f\x01"}, more},
      // A key that is not a typed character puts the run gathered so far in first.
      {"abc\x02X\r", {"Xbc"}, more},
      // Runs of 16: 240 characters go in, the runs that would pass 255 are
      // refused whole, and the last 12 go in at the carriage return.
      {std::string(240, 'x') + std::string(48, 'y') + std::string(12, 'z') + "\r",
       {std::string(240, 'x') + std::string(12, 'z')},
       more,
       3},
      // The input ends with a run that would not fit: it stays a run, no bell.
      {std::string(250, 'x') + "\x0e" + std::string(6, 'y'), {}, past_end, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    feed(c.bytes);
    int bells = 0;
    for (const std::string& line : c.lines) {
      test::Outcome outcome = read();
      EXPECT_EQ(test::hex(outcome.text), test::hex(line)) << test::hex(c.bytes);
      EXPECT_EQ(outcome.error, 0) << test::hex(c.bytes);
      bells += outcome.bells;
    }
    if (c.end != more) {
      test::Outcome outcome = read();
      EXPECT_EQ(outcome.error, c.end == past_end ? 62 : 0) << test::hex(c.bytes);
      EXPECT_EQ(outcome.broke, c.end == broke) << test::hex(c.bytes);
      bells += outcome.bells;
    }
    EXPECT_EQ(bells, c.bells) << test::hex(c.bytes);
    TearDown();
  }
}

// At the end of the input the line shows in full, the cursor at its end;
// characters still in the run stay there, as they would until a 17th
// character or another key, and ring no bell when they would not fit.
TEST_F(RedirectedInput, PartialLineShowsInFullBeforeInputPastEnd) {
  struct Case {
    std::string bytes;
    std::string shown;
    int cursor_column;
  } cases[] = {
      {"abcdef", "", 1},
      {"abcdefghijklmnopqrst", "abcdefghijklmnop", 17},
      {"abc"
       "def",
       "abc", 4},
  };
  for (const Case& c : cases) {
    SetUp();
    feed(c.bytes);
    test::Outcome outcome = read();
    EXPECT_EQ(outcome.error, 62) << c.bytes;
    EXPECT_EQ(screen::row_text(1).substr(0, c.shown.size() + 1), c.shown + " ") << c.bytes;
    EXPECT_EQ(screen::cursor_column(), c.cursor_column) << c.bytes;
    TearDown();
  }
}

// Input that never makes the editor wait: an interrupt noted meanwhile must
// still take the break path at the next key.
TEST_F(RedirectedInput, InterruptNotedBetweenKeysBreaks) {
  platform::install_signal_handlers(nullptr);
  feed("abc\r");
  std::raise(SIGINT);
  test::Outcome outcome = read();
  platform::restore_signal_handlers();
  EXPECT_TRUE(outcome.broke);
}

}  // namespace
}  // namespace tallygen
