// The bytes the terminal receives while a line is typed: the line editor reads
// scripted keys at the TOPIC prompt with the renderer writing into a buffer, and
// the bytes of each key are those flushed before the editor asks for the next.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/print.h"
#include "console/screen.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "support/key_script.h"
#include "support/layers.h"

namespace tallygen {
namespace {

namespace terminal = platform::terminal;
using test::script;

std::string sent;                    // every byte the renderer wrote
std::vector<std::size_t> key_marks;  // how much was sent when each key was asked for

void capture(void*, const char* bytes, std::size_t count) { sent.append(bytes, count); }

int read_key_marked() {
  key_marks.push_back(sent.size());
  return test::scripted_read_key();
}

const KeySource marked_keys{read_key_marked, test::scripted_key_waiting, test::scripted_discard};

std::string visible(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) text += c == 0x1b ? std::string("ESC") : std::string(1, c);
  return text;
}

class EchoBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    key_marks.clear();
    platform::set_utf8(true);
    terminal::attach_sink({capture, nullptr});
    console::set_redirection(true, true);
    screen::init(80, 25);
    connect_file_output(nullptr);
    clear_screen();
    screen::set_cursor(7, 1);
    put_text("TOPIC: ? ");
    screen::flush();
    test::start_script();
    set_key_source(marked_keys);
  }
  void TearDown() override {
    use_default_key_source();
    terminal::attach(-1);
  }

  // Runs the editor over the script and gives the bytes sent for the stroke at
  // `index`: from its read to the next key read.
  std::string bytes_for_stroke(std::size_t index) {
    script.enter();
    test::Outcome outcome = test::run_caught([] { return read_line(); });
    EXPECT_EQ(outcome.error, 0);
    EXPECT_FALSE(outcome.broke);
    EXPECT_GT(key_marks.size(), index + 1);
    if (key_marks.size() <= index + 1) return {};
    return sent.substr(key_marks[index], key_marks[index + 1] - key_marks[index]);
  }
};

TEST_F(EchoBytes, CharacterTypedAtTheEndIsItsGlyphAlone) {
  script.type("Best pizza");
  std::size_t last = script.strokes.size() - 1;
  std::string bytes = bytes_for_stroke(last);
  EXPECT_EQ(visible(bytes), "a") << "no cursor hide or show, no move";
  std::cout << "[ figures  ] one character typed at the end of a line: " << bytes.size()
            << " byte(s)\n";
  RecordProperty("end_of_line_bytes", static_cast<int>(bytes.size()));
}

TEST_F(EchoBytes, CharacterInsertedInTheMiddleIsTheTerminalsOwnInsert) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += static_cast<char>('a' + i % 26);
  script.type(line).press(platform::key_home).press(platform::key_right, 30);
  script.press(platform::key_insert).type("X");
  std::size_t typed = script.strokes.size() - 1;
  std::string bytes = bytes_for_stroke(typed);
  // The terminal moves the 30 characters right itself; the cursor then stands
  // after the X, on text position 31, where it rests.
  EXPECT_EQ(visible(bytes), visible("\033[@X"));
  EXPECT_EQ(screen::row_text(7).substr(0, 9 + 61),
            "TOPIC: ? " + line.substr(0, 30) + "X" + line.substr(30));
  std::cout << "[ figures  ] one character inserted in the middle of a 60-character line: "
            << bytes.size() << " bytes\n";
  RecordProperty("insert_in_middle_bytes", static_cast<int>(bytes.size()));
}

std::string letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// One key alone on a typed line: the bytes it sends (the terminal's own insert,
// delete and erase where they are shortest) and what the line's rows show.
TEST_F(EchoBytes, EditsInsideALineUseTheTerminalsOwnOperations) {
  const std::string line40 = letters(40);
  struct Case {
    const char* name;
    std::string line;     // typed first
    int home_then_right;  // -1: the cursor stays at the end
    bool insert;          // Ins before the key
    int key;
    const char* expected;
    std::string shown;  // the text after the edit
  } cases[] = {
      {"insert at 20 of 40", line40, 20, true, 'X', "\033[@X",
       line40.substr(0, 20) + "X" + line40.substr(20)},
      {"Backspace at 20 of 40", line40, 20, false, 8, "\b\033[P",
       line40.substr(0, 19) + line40.substr(20)},
      {"Del at 20 of 40", line40, 20, false, platform::key_delete, "\033[P",
       line40.substr(0, 20) + line40.substr(21)},
      {"Esc erasing 40", line40, -1, false, 27, "\r\033[9C\033[K", ""},
      {"overwrite at 0 of 255", letters(255), 0, false, 'X', "X",
       std::string("X").append(letters(255).substr(1))},
      {"insert at 0 of 254", letters(254), 0, true, 'X',
       // each of the four rows moves right by one; the cursor back after the X
       "\033[@X\r\n\033[@s\r\n\033[@u\r\n\033[@w\033[7;11H", std::string("X").append(letters(254))},
  };
  for (const Case& c : cases) {
    SetUp();
    script.type(c.line);
    if (c.home_then_right >= 0)
      script.press(platform::key_home).press(platform::key_right, c.home_then_right);
    if (c.insert) script.press(platform::key_insert);
    script.press(c.key);
    std::string bytes = bytes_for_stroke(script.strokes.size() - 1);
    EXPECT_EQ(visible(bytes), visible(c.expected)) << c.name;
    std::string rows;
    for (int row = 7; row <= 10; ++row) rows += screen::row_text(row);
    std::string want = "TOPIC: ? " + c.shown;
    EXPECT_EQ(rows, want + std::string(320 - want.size(), ' ')) << c.name;
    TearDown();
  }
}

TEST_F(EchoBytes, InsertKeySendsOnlyTheCursorShape) {
  script.type("abc").press(platform::key_left).press(platform::key_insert);
  std::size_t insert = script.strokes.size() - 1;
  EXPECT_EQ(visible(bytes_for_stroke(insert)), visible("\033[1 q"));
}

}  // namespace
}  // namespace tallygen
