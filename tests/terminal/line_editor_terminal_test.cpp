// The line editor in a real terminal: the tallygen program runs in tmux at
// 80 x 25 with a UTF-8 locale, keys are typed at its TOPIC prompt (row 7, after
// the instructions), and the rows and the cursor that tmux shows are compared
// exactly. Each case runs in a fresh directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/tmux.h"

namespace tallygen {
namespace {

using test::hex;
using test::shell_quote;
using test::TempDir;
using test::Tmux;

constexpr char prompt[] = "TOPIC: ? ";
constexpr int prompt_row = 7;
constexpr int line_column = 10;  // where the typed text starts on the prompt row

// Where the cursor shows, counted from 1 as the screen counts.
struct Place {
  int row, column;
  bool operator==(const Place&) const = default;
};

// Tmux's rows keep no trailing blanks.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One step of editing: keys by tmux's names (or text typed as it stands), then
// the line and the cursor column that the prompt row must show.
struct Step {
  std::vector<std::string> keys;
  bool literal;
  std::string text;
  int column;
};

Step type(const std::string& text, const std::string& line, int column) {
  return {{text}, true, line, column};
}
Step press(std::vector<std::string> keys, const std::string& line, int column) {
  return {std::move(keys), false, line, column};
}

class LineEditorInTerminal : public ::testing::Test {
 protected:
  TempDir work;  // where the program runs: it must hold only what the program wrote
  TempDir meta;  // the exit status and the bytes piped out of the pane
  // The shell stays after the program, so the pane keeps the cursor it left.
  Tmux tmux{shell_quote(TALLYGEN_BINARY) + "; echo $? > " +
                shell_quote((meta.path / "status").string()) + "; exec sleep 600",
            {.directory = work.path.string()}};

  void SetUp() override {
    ASSERT_TRUE(tmux.wait_until([&] { return row(prompt_row) == trimmed(prompt); }))
        << "no TOPIC prompt: " << row(prompt_row);
    expect_line("", {prompt_row, line_column});
  }

  std::string row(int number) const { return tmux.rows()[static_cast<std::size_t>(number - 1)]; }

  Place cursor() const {
    auto [x, y] = tmux.cursor();
    return {y + 1, x + 1};
  }

  // Waits until the prompt row shows the prompt and `text`, with the cursor at
  // `place`; then asserts both, so that a failure shows what was there.
  void expect_line(const std::string& text, Place place, int at_row = prompt_row) const {
    std::string shown = trimmed(prompt + text);
    tmux.wait_until([&] { return row(at_row) == shown && cursor() == place; });
    EXPECT_EQ(row(at_row), shown);
    Place now = cursor();
    EXPECT_EQ(now, place) << "cursor at row " << now.row << ", column " << now.column;
  }

  void run(const std::vector<Step>& steps) const {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = steps[i];
      if (step.literal)
        tmux.send_text(step.keys[0]);
      else
        tmux.send_keys(step.keys);
      expect_line(step.text, {prompt_row, step.column});
    }
  }

  std::string status() const { return meta.read("status"); }
  bool ended() const {
    std::string s = status();
    return !s.empty() && s.back() == '\n';
  }

  // The pane's output from now on goes to a file: the bytes the program sends.
  void pipe_output() const {
    tmux.run({"pipe-pane", "-t", "0", "-O", "cat > " + shell_quote(piped_path())});
  }
  std::string piped_path() const { return (meta.path / "piped").string(); }
  std::string piped() const { return meta.read("piped"); }
  bool piped_is(const std::string& bytes) const {
    return tmux.wait_until([&] { return piped() == bytes; });
  }

  std::vector<std::string> files_written() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work.path))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(LineEditorInTerminal, TypingAndEditingInOverwriteMode) {
  run({
      type("Best pizza", "Best pizza", 20),
      press({"BSpace"}, "Best pizz", 19),
      press({"Left", "Left", "Left"}, "Best pizz", 16),
      type("ro", "Best proz", 18),  // over the i and the first z
      press({"DC"}, "Best pro", 18),
      press({"Home"}, "Best pro", 10),
      press({"DC", "DC"}, "st pro", 10),
      press({"BSpace"}, "t pro", 10),  // at position 0 it deletes under the cursor
      press({"End"}, "t pro", 15),
      press({"Right"}, "t pro", 16),  // at the end it types a blank
      type("a", "t pro a", 17),
      press({"C-e"}, "t pro a", 17),  // nothing after the cursor to delete
      press({"Home", "Right", "Right", "C-e"}, "t ", 12),
  });
  EXPECT_EQ(tmux.format("#{cursor_flag}"), "1") << "the cursor shows while a key is awaited";
}

TEST_F(LineEditorInTerminal, InsertModeMovesTheRestRightUntilACursorKey) {
  run({
      type("abcdef", "abcdef", 16),
      press({"Home", "Right", "Right"}, "abcdef", 12),
  });
  pipe_output();
  run({
      press({"IC"}, "abcdef", 12),
      type("XY", "abXYcdef", 14),
      press({"BSpace"}, "abXcdef", 13),  // Backspace keeps insert mode
      type("Y", "abXYcdef", 14),
  });
  EXPECT_NE(piped().find("\033[1 q"), std::string::npos)
      << "a block cursor in insert mode: " << hex(piped());
  run({
      press({"Left"}, "abXYcdef", 13),  // Left turns insert mode off
      type("Z", "abXZcdef", 14),
  });
  std::string bytes = piped();
  std::size_t block = bytes.find("\033[1 q");
  std::size_t underline = bytes.find("\033[3 q", block);
  EXPECT_NE(underline, std::string::npos)
      << "the underline cursor again in overwrite mode: " << hex(bytes);
}

TEST_F(LineEditorInTerminal, HomeEndAndWordKeys) {
  run({
      type("one two  ", "one two", 19),
      press({"C-Left"}, "one two", 14),  // onto the t of two
      press({"C-Left"}, "one two", 10),
      press({"C-Left"}, "one two", 10),  // nothing further left
      press({"C-Right"}, "one two", 14),
      press({"C-Right"}, "one two", 19),  // past the last word to the end
      press({"Home"}, "one two", 10),
      press({"End"}, "one two", 19),
      press({"C-b", "C-b"}, "one two", 10),
      press({"C-f"}, "one two", 14),
      type("T", "one Two", 15),
  });
}

TEST_F(LineEditorInTerminal, EscErasesTheLineOnTheScreen) {
  run({
      type("0123456789", "0123456789", 20),
      press({"Left", "Left"}, "0123456789", 18),
  });
  // A lone Esc is told from a key sequence by the pause after it, so nothing
  // is sent until the line shows erased.
  run({
      press({"Escape"}, "", 10),
      type("new", "new", 13),
  });
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("Number of Answers:"));
  EXPECT_EQ(row(prompt_row), "TOPIC: ? new");
}

TEST_F(LineEditorInTerminal, LineWithACommaIsAskedAgainAfterRedoFromStart) {
  tmux.send_text("abc,def");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("Redo from start"));
  expect_line("", {10, line_column}, 10);
  EXPECT_EQ(row(7), "TOPIC: ? abc,def");
  EXPECT_EQ(row(8), "");
  EXPECT_EQ(row(9), "Redo from start");
  tmux.send_text("\"abc,def\"");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_until([&] { return cursor() == Place{11, 20}; }));
  EXPECT_EQ(row(10), "TOPIC: ? \"abc,def\"");
  EXPECT_EQ(row(11), "Number of Answers:");
}

TEST_F(LineEditorInTerminal, CtrlCBreaksWaitsForAKeyAndWritesNoFile) {
  tmux.send_text("Best piz");
  tmux.send_keys({"Home"});
  expect_line("Best piz", {prompt_row, line_column});
  tmux.send_keys({"C-c"});
  ASSERT_TRUE(tmux.wait_for_text("Hit any key to return to system"));
  EXPECT_EQ(row(7), "TOPIC: ? Best piz*Break*") << "the line in full, then *Break*";
  EXPECT_EQ(row(8), "Hit any key to return to system");
  EXPECT_FALSE(ended());
  // Keys typed in the short pause after the message are discarded: keep
  // pressing one until the program has ended.
  bool done = tmux.wait_until([&] {
    if (ended()) return true;
    tmux.send_keys({"x"});
    return tmux.wait_until([&] { return ended(); }, std::chrono::seconds(1));
  });
  ASSERT_TRUE(done) << "the program did not end after a key";
  EXPECT_EQ(status(), "130\n");
  EXPECT_EQ(files_written(), std::vector<std::string>{});
  EXPECT_EQ(row(8), "Hit any key to return to system") << "the key is not echoed";
  EXPECT_EQ(cursor(), (Place{9, 1}));
}

TEST_F(LineEditorInTerminal, TypedControlCharacterShowsAsItsGlyph) {
  run({
      press({"C-a"}, "\u263A", 11),  // Ctrl-A
      type("b", "\u263Ab", 12),
      press({"Left", "Left", "C-z"}, "\u2192b", 11),  // Ctrl-Z over the Ctrl-A
  });
}

TEST_F(LineEditorInTerminal, AccentedLetterIsStoredAsItsCodePageByte) {
  tmux.send_text("Caf\u00e9");
  expect_line("Caf\u00e9", {prompt_row, 14});
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("Number of Answers:"));
  tmux.send_text("1");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_until([&] { return row(14) == "?"; }));
  tmux.send_text("q");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_until([&] { return row(15) == "?"; }));
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("# 1 ?"));
  tmux.send_text("\u00e9a");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("Number of the Vote File?"));
  tmux.send_text("7");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_until([&] { return ended(); })) << "the program did not end";
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(row(7), "TOPIC: ? Caf\u00e9");
  EXPECT_EQ(row(19), "# 1 ? \u00e9a");
  EXPECT_EQ(hex(work.read("VOTE")), hex("[7] - Caf\x82\r\n"));
  EXPECT_EQ(hex(work.read("VOTE.P7")), hex(" 1 \r\n 1 \r\nq\r\n\x82"
                                           "a\r\n"));
}

TEST_F(LineEditorInTerminal, CtrlTShowsTheKeyLineAndASecondOneBlanksIt) {
  run({type("abc", "abc", 13), press({"Left", "IC"}, "abc", 12)});
  tmux.send_keys({"C-t"});
  // "1" at column 1, "2" at column 9, ..., "10" at columns 73 and 74.
  const std::string labels =
      "1       2       3       4       5       6       7       8       9       10";
  ASSERT_TRUE(tmux.wait_until([&] { return row(25) == labels; })) << row(25);
  expect_line("abc", {prompt_row, 12});
  tmux.send_text("Z");
  expect_line("abZc", {prompt_row, 13});  // still in insert mode
  tmux.send_keys({"C-t"});
  ASSERT_TRUE(tmux.wait_until([&] { return row(25).empty(); })) << row(25);
  expect_line("abZc", {prompt_row, 13});
}

TEST_F(LineEditorInTerminal, TextFillingTheRowShowsTheCursorOnTheNextRow) {
  std::string fill(80 - 9, 'x');
  tmux.send_text(fill);
  expect_line(fill, {prompt_row + 1, 1});
  EXPECT_EQ(row(prompt_row + 1), "");
  run({press({"BSpace"}, fill.substr(1), 80)});
  tmux.send_text("yz");
  tmux.wait_until([&] { return row(prompt_row + 1) == "z" && cursor() == Place{8, 2}; });
  EXPECT_EQ(row(prompt_row), prompt + fill.substr(1) + "y");
  EXPECT_EQ(row(prompt_row + 1), "z");
  EXPECT_EQ(cursor(), (Place{8, 2}));
  tmux.send_keys({"Home"});
  expect_line(fill.substr(1) + "y", {prompt_row, line_column});
  tmux.send_keys({"End"});
  tmux.wait_until([&] { return cursor() == Place{8, 2}; });
  EXPECT_EQ(cursor(), (Place{8, 2}));
}

// Edits at the start of a line over four rows move every row's cells, which
// the renderer does by the terminal's insert and delete: each row must still
// show its part of the line, and a row the line no longer reaches be blank.
TEST_F(LineEditorInTerminal, EditsAtTheStartOfALineOverFourRowsShowOnEveryRow) {
  std::string line;
  for (int i = 0; i < 250; ++i) line += static_cast<char>('a' + i % 26);
  struct Edit {
    std::vector<std::string> keys;  // by tmux's names
    std::string text;
    Place cursor;
  } edits[] = {
      {{"Home", "IC", "X"}, "X" + line, {prompt_row, line_column + 1}},
      {{"Y"}, "XY" + line, {prompt_row, line_column + 2}},
      {{"BSpace", "BSpace"}, line, {prompt_row, line_column}},
      {{"DC", "DC"}, line.substr(2), {prompt_row, line_column}},
      {{"End", "Home", "IC", "Z"}, std::string("Z").append(line, 2), {prompt_row, line_column + 1}},
      {{"Escape"}, "", {prompt_row, line_column}},
  };
  tmux.send_text(line);
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.text.substr(0, 3));
    for (const std::string& key : edit.keys) tmux.send_keys({key});
    std::string shown = prompt + edit.text;
    std::vector<std::string> rows;
    for (int at = 0; at < 4; ++at)
      rows.push_back(
          trimmed(at * 80 < static_cast<int>(shown.size()) ? shown.substr(at * 80, 80) : ""));
    auto four_rows = [&] {
      std::vector<std::string> now;
      for (int at = 0; at < 4; ++at) now.push_back(row(prompt_row + at));
      return now;
    };
    tmux.wait_until([&] { return four_rows() == rows && cursor() == edit.cursor; });
    EXPECT_EQ(four_rows(), rows);
    EXPECT_EQ(cursor(), edit.cursor);
  }
}

TEST_F(LineEditorInTerminal, OnlyTheEchoReachesTheTerminalForATypedCharacter) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += static_cast<char>('a' + i % 26);
  tmux.send_text(line);
  expect_line(line, {prompt_row, line_column + 60});
  pipe_output();
  tmux.send_text("!");
  expect_line(line + "!", {prompt_row, line_column + 61});
  tmux.send_text("?");
  expect_line(line + "!?", {prompt_row, line_column + 62});
  EXPECT_TRUE(piped_is("!?")) << hex(piped());
  tmux.send_keys({"BSpace", "BSpace", "Home"});
  tmux.send_keys({"-N", "30", "Right"});
  expect_line(line, {prompt_row, line_column + 30});
  tmux.run({"pipe-pane", "-t", "0"});  // closes the pipe
  std::filesystem::remove(piped_path());
  pipe_output();
  tmux.send_keys({"IC"});
  tmux.send_text("X");
  expect_line(line.substr(0, 30) + "X" + line.substr(30), {prompt_row, line_column + 31});
  EXPECT_TRUE(piped_is("\033[1 q\033[@X")) << hex(piped());
}

}  // namespace
}  // namespace tallygen
