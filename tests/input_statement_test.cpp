// The keyboard input statement: prompt, field rules, redo, and the bytes that
// reach redirected standard output.
#include "console/input_statement.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/screen.h"
#include "core/error.h"
#include "support/key_script.h"
#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen {
namespace {
using test::hex;
using test::script;

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Each test queues keys on the script, runs the statement through input() or run_caught, then
// compares what came back with the bytes in `redirected` or with the screen's rows. The screen,
// redirection flags, output capture and key script live outside the fixture, so they must be set
// up before the statement runs and put back afterwards.
class InputStatement : public ::testing::Test {
 protected:
  // Member initializers run before SetUp, so these two hold the settings found before start()
  // changes them.
  bool saved_stdin = console::stdin_is_console();
  bool saved_stdout = console::stdout_is_console();
  std::string redirected;

  // Both handles redirected unless a test says otherwise: every byte of the
  // dialogue lands in `redirected`.
  void SetUp() override { start(false, false); }
  // The output capture points at this fixture's `redirected`, so it has to be dropped before the
  // fixture is destroyed. A text maker set by a test is cleared here too; SetUp does not do that.
  void TearDown() override {
    set_field_text_maker(nullptr);
    use_default_key_source();
    console::capture_redirected_output(nullptr);
    console::set_redirection(saved_stdin, saved_stdout);
  }
  // Tests with a table call this again for each case, directly or through SetUp, so the bytes and
  // cursor position of one case do not count in the next.
  void start(bool stdin_console, bool stdout_console) {
    screen::init(80, 25);
    console::set_redirection(stdin_console, stdout_console);
    redirected.clear();
    console::capture_redirected_output(&redirected);
    test::start_script();
  }
  test::Outcome input(std::string_view prompt, std::uint8_t flags) {
    return test::run_caught([&] { return input_text(prompt, flags); });
  }
};

TEST_F(InputStatement, FieldRulesForOneTextField) {
  // The leading byte 1 keeps this marker distinct from the expected texts in the table, none of
  // which starts with it.
  const std::string redo = "\x01redo";
  struct Case {
    std::string line;
    std::string text;  // or redo
  } cases[] = {
      {"abc", "abc"},
      {"abc,def", redo},
      {"\"abc,def\"", "abc,def"},
      {"\"abc\"  ", "abc"},
      {"\"abc\" x", redo},
      {"\"abc", "abc"},
      {"  ab\"xy  ", "ab\"xy"},
      {"", ""},
      {"   ", ""},
      {"\"   \"", "   "},
      {"\"\"", ""},
      {"  \" a b \"", " a b "},
      {"a\"b,c\"", redo},    // a quote that is not first opens nothing
      {"\"a,b\",c", redo},   // a second field where one is due
      {"\"a\"\"b\"", redo},  // a quote right after the closing one
      {"\"a\",", redo},
      {",", redo},
      {"x  \"q\"", "x  \"q\""},
      {"ab\x01 \x1a  ", "ab\x01 \x1a"},  // only spaces are trimmed
      {std::string(250, 'a') + blanks(5), std::string(250, 'a')},
      {std::string(255, 'a'), std::string(255, 'a')},
  };
  for (const Case& c : cases) {
    SetUp();
    // The second line is typed for every case but is read only when the first is refused.
    script.type(c.line).enter().type("ok").enter();
    test::Outcome outcome = input("", 0);
    bool redone = c.text == redo;
    // The prompt is empty, so a refused abc,def gives "? abc,def", an empty line, "Redo from
    // start" and then "? ok". An accepted line ends after its own echo.
    std::string expected =
        redone ? "? " + c.line + "\r\n\r\nRedo from start\r\n? ok\r\n" : "? " + c.line + "\r\n";
    EXPECT_EQ(hex(outcome.text), hex(redone ? "ok" : c.text)) << c.line;
    EXPECT_EQ(hex(redirected), hex(expected)) << c.line;
  }
}

TEST_F(InputStatement, TwoTextFieldsSplitAtTheComma) {
  struct Case {
    std::string line;
    std::vector<std::string> fields;  // empty: redone
  } cases[] = {
      {"a, b", {"a", "b"}}, {" \"x,y\" , z ", {"x,y", "z"}},
      {",", {"", ""}},      {"a", {}},
      {"a,b,c", {}},        {"\"a\" b,c", {}},
  };
  for (const Case& c : cases) {
    SetUp();
    script.type(c.line).enter().type("1,2").enter();
    std::vector<std::string> stored(2);
    // Fields are stored in the order they were typed, between begin_input and end_input.
    test::Outcome outcome = test::run_caught([&] {
      begin_input("", FieldList{3, 0, {text_field, text_field}});
      store_text_field(stored[0]);
      store_text_field(stored[1]);
      end_input();
      return std::string();
    });
    EXPECT_EQ(outcome.error, 0) << c.line;
    std::vector<std::string> expected = c.fields;
    // An empty list marks a redo, so the fields must come from the second line, 1,2. The line with
    // a lone comma is different: it is accepted and lists two empty strings.
    if (expected.empty()) expected = {"1", "2"};
    EXPECT_EQ(stored, expected) << c.line;
    // Checked in both directions, so a needless redo fails as well as a missing one.
    EXPECT_EQ(redirected.find("Redo from start") != std::string::npos, c.fields.empty()) << c.line;
  }
}

TEST_F(InputStatement, PromptQuestionMarkAndNewLineFollowTheFlags) {
  struct Case {
    std::string prompt;
    std::uint8_t flags;
    std::string bytes;
  } cases[] = {
      {"TOPIC: ", 0, "TOPIC: ? hello\r\n"},
      {"Number of Answers: ", no_question_mark, "Number of Answers: hello\r\n"},
      {"", 0, "? hello\r\n"},
      {"X", no_new_line, "X? hello"},
      {"X", no_question_mark | no_new_line, "Xhello"},
  };
  for (const Case& c : cases) {
    SetUp();
    script.type("hello").enter();
    EXPECT_EQ(input(c.prompt, c.flags).text, "hello");
    EXPECT_EQ(hex(redirected), hex(c.bytes)) << c.prompt << int{c.flags};
  }
}

TEST_F(InputStatement, OnTheScreenARedoLeavesAnEmptyRowAndAsksAgain) {
  start(true, true);
  // The rows below count from here: "TOPIC: ? abc,def" is 16 characters, and 64 blanks fill the 80
  // columns.
  screen::set_cursor(1, 1);
  script.type("abc,def").enter().type("ok").enter();
  EXPECT_EQ(input("TOPIC: ", 0).text, "ok");
  EXPECT_EQ(screen::row_text(1), "TOPIC: ? abc,def" + blanks(64));
  EXPECT_EQ(screen::row_text(2), blanks(80));
  EXPECT_EQ(screen::row_text(3), "Redo from start" + blanks(65));
  EXPECT_EQ(screen::row_text(4), "TOPIC: ? ok" + blanks(69));
  EXPECT_EQ(std::pair(screen::cursor_row(), screen::cursor_column()), std::pair(5, 1));
  EXPECT_EQ(redirected, "");
}

TEST_F(InputStatement, WhereTheNewLineAfterEnterGoes) {
  // The prompt follows standard output, while the echo also shows on the screen when only the
  // input is a console. That is why row 1 of the first case holds hello without TOPIC.
  struct Case {
    bool stdin_console, stdout_console;
    std::string bytes;
    std::string row1;
    int row_after;
  } cases[] = {
      // The echo stays on the screen and gets a new line there of its own.
      {true, false, "TOPIC: ? hello\r\n", "hello", 2},
      {false, true, "", "TOPIC: ? hello", 2},
      {false, false, "TOPIC: ? hello\r\n", "", 1},
  };
  for (const Case& c : cases) {
    start(c.stdin_console, c.stdout_console);
    script.type("hello").enter();
    EXPECT_EQ(input("TOPIC: ", 0).text, "hello");
    EXPECT_EQ(hex(redirected), hex(c.bytes)) << c.stdin_console << c.stdout_console;
    EXPECT_EQ(screen::row_text(1), c.row1 + blanks(80 - c.row1.size()))
        << c.stdin_console << c.stdout_console;
    EXPECT_EQ(screen::cursor_row(), c.row_after) << c.stdin_console << c.stdout_console;
    EXPECT_EQ(screen::cursor_column(), 1) << c.stdin_console << c.stdout_console;
  }
}

// The makers are passed as plain function pointers and so cannot capture anything; their count of
// calls has to live outside them.
int failed_scans = 0;

TEST_F(InputStatement, ErrorDuringTheScanShowsItsMessageAndRedoes) {
  struct Case {
    Text (*maker)(std::string_view);
    std::string message;
  } cases[] = {
      {[](std::string_view characters) -> Text {
         // Only the first call fails, so the retyped line gets through and the redo can end.
         if (failed_scans++ == 0) raise_error(16);
         return Text(characters);
       },
       "String formula too complex"},
      {[](std::string_view characters) -> Text {
         if (failed_scans++ == 0) throw std::bad_alloc();
         return Text(characters);
       },
       "Out of string space"},
  };
  for (const Case& c : cases) {
    SetUp();
    // Without this reset the second maker would never throw, as the first case leaves the count
    // above zero.
    failed_scans = 0;
    set_field_text_maker(c.maker);
    script.type("abc").enter().type("abc").enter();
    test::Outcome outcome = input("", 0);
    EXPECT_EQ(outcome.text, "abc");
    EXPECT_EQ(hex(redirected),
              hex("? abc\r\n\r\n" + c.message + "\r\nRedo from start\r\n? abc\r\n"));
  }
}

TEST_F(InputStatement, ErrorsOutsideTheScanAreNotCaught) {
  script.type("ab");  // the keys end before Enter: 62
  EXPECT_EQ(input("", 0).error, 62);
  // The keys typed before the input broke off are not in the redirected output, only the question
  // mark.
  EXPECT_EQ(redirected, "? ");

  SetUp();
  // Key 3 is Ctrl-C, which is reported as a break and not as an error number.
  script.type("ab").press(3);
  EXPECT_TRUE(input("", 0).broke);
}

TEST_F(InputStatement, FieldListsOtherThanTextFieldsAreRefused) {
  // The second list pairs 3 with a single text field; the tests above pair it with two.
  for (const FieldList& fields : {FieldList{2, 0, {1}}, FieldList{3, 0, {text_field}}}) {
    SetUp();
    test::Outcome outcome = test::run_caught([&] {
      begin_input("X", fields);
      return std::string();
    });
    EXPECT_EQ(outcome.error, 5);
    // The refusal comes before the prompt is written, so not even the X appears.
    EXPECT_EQ(redirected, "");
  }
}

TEST_F(InputStatement, EndInputDropsFieldsNotStored) {
  script.type("a,b").enter().type("c,d").enter();
  std::string first, again;
  test::run_caught([&] {
    begin_input("", FieldList{3, 0, {text_field, text_field}});
    // Only a is taken from the first line. Were b kept past end_input, the second statement could
    // store it in place of c.
    store_text_field(first);
    end_input();
    begin_input("", FieldList{3, 0, {text_field, text_field}});
    store_text_field(again);
    end_input();
    return std::string();
  });
  EXPECT_EQ(first, "a");
  EXPECT_EQ(again, "c");
}

}  // namespace
}  // namespace tallygen
