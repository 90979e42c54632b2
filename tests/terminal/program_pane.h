// The program run in a tmux pane of 80 x 25 the way a sysop runs it from a
// shell: in a directory of its own, under a small shell wrapper that notes the
// terminal settings (`stty -g`) before and after it and its exit status, and
// then keeps the pane open, so that the screen it left and the state of the
// terminal can be read. Once the test has looked, the wrapper is let go and
// ends with the program's status, which tmux reports as the pane's.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/tmux.h"

namespace tallygen::test {

// Row 25 while the key line is shown: the labels of the keys 1 to 10.
inline const std::string key_labels =
    "1       2       3       4       5       6       7       8       9       10";

// The state of a fresh tmux pane, as the program must leave it: cursor shown,
// auto-wrap on, no insert, origin or keypad modes, the main screen, the whole
// screen as scroll region.
inline const std::string pane_modes_format =
    "#{cursor_flag} #{wrap_flag} #{insert_flag} #{origin_flag} #{keypad_flag} "
    "#{keypad_cursor_flag} #{alternate_on} #{scroll_region_upper} #{scroll_region_lower}";
inline const std::string fresh_pane_modes = "1 1 0 0 0 0 0 0 24";

inline std::string trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// A shown row matches an expected one; "XXXX:XXXX" in the expected row stands
// for the location of an error report, four hexadecimal digits, a colon and four more.
inline bool row_matches(const std::string& expected, const std::string& shown) {
  if (expected.size() != shown.size()) return false;
  const std::size_t at = expected.find("XXXX:XXXX");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool in_location = at != std::string::npos && i >= at && i < at + 9 && i != at + 4;
    const bool matches = in_location ? std::isxdigit(static_cast<unsigned char>(shown[i])) &&
                                           !std::islower(static_cast<unsigned char>(shown[i]))
                                     : shown[i] == expected[i];
    if (!matches) return false;
  }
  return true;
}

// Everything the dialogue has written to the screen so far, row after row, as
// on a screen without end; the last row holds the cursor. The terminal shows
// the last 24 of them above the key line.
struct Transcript {
  std::vector<std::string> rows{""};
  bool key_line = false;  // row 25 shows the key labels

  void write(const std::string& text) { rows.back() += text; }
  void new_line() { rows.emplace_back(); }
  void line(const std::string& text) {
    write(text);
    new_line();
  }
  // The 25 rows of the terminal, trailing blanks cut as tmux shows them.
  std::vector<std::string> screen() const {
    std::vector<std::string> shown;
    const std::size_t first = rows.size() > 24 ? rows.size() - 24 : 0;
    for (std::size_t i = first; i < rows.size(); ++i) shown.push_back(trimmed(rows[i]));
    shown.resize(24);
    shown.push_back(key_line ? key_labels : "");
    return shown;
  }
  // Where the cursor stands, counted from 0 as tmux counts: {x, y}. Rows are
  // UTF-8: a character's continuation bytes take no column.
  std::pair<int, int> cursor() const {
    const int y = static_cast<int>(rows.size() > 24 ? 23 : rows.size() - 1);
    int x = 0;
    for (char byte : rows.back())
      if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++x;
    return {x, y};
  }
};

// How the program's standard handles are connected; the terminal by default.
struct Handles {
  std::optional<std::string> input{};    // standard input from a file holding these bytes
  bool output_to_file = false;           // standard output to a file, read back by output()
  bool input_read_only = false;          // standard input the terminal opened for reading only
  std::vector<std::string> arguments{};  // the program's command-line arguments
  std::string left_on{};                 // bytes another program left on the terminal before
};

class ProgramPane {
 public:
  // A `lang` that is not empty is the program's LANG, with LC_ALL and LC_CTYPE
  // unset; else the program has the pane's locale (C.UTF-8).
  explicit ProgramPane(const std::filesystem::path& work, const Handles& handles = {},
                       const TmuxOptions& options = {}, const std::string& lang = "")
      : tmux_(wrapper(work, handles, lang), options) {}

  ProgramPane(const ProgramPane&) = delete;
  ProgramPane& operator=(const ProgramPane&) = delete;

  // Lets the wrapper go and checks that tmux saw the same exit status.
  ~ProgramPane() {
    if (!status_) return;
    tmux_.send_keys({"Enter"});
    EXPECT_TRUE(tmux_.wait_for_exit()) << "the wrapper did not end";
    EXPECT_EQ(tmux_.dead_status(), status_) << "the pane's exit status";
  }

  const Tmux& tmux() const { return tmux_; }
  void resize(int columns, int rows) { tmux_.resize(columns, rows); }
  void type(const std::string& text) const { tmux_.send_text(text); }
  void press(const std::string& key) const { tmux_.send_keys({key}); }

  // Waits until the pane shows `expected` and, when given, the cursor there;
  // then compares row by row, so that a failure names the rows that differ.
  void expect_screen(const std::vector<std::string>& expected,
                     std::optional<std::pair<int, int>> cursor = std::nullopt,
                     const std::string& what = "") const {
    auto same_rows = [&](const std::vector<std::string>& shown) {
      for (std::size_t row = 0; row < expected.size(); ++row)
        if (!row_matches(expected[row], shown[row])) return false;
      return true;
    };
    tmux_.wait_until(
        [&] { return same_rows(tmux_.rows()) && (!cursor || tmux_.cursor() == *cursor); });
    const std::vector<std::string> shown = tmux_.rows();
    ASSERT_EQ(expected.size(), shown.size());
    for (std::size_t row = 0; row < expected.size(); ++row)
      EXPECT_TRUE(row_matches(expected[row], shown[row]))
          << what << " row " << row + 1 << ":\n  shown    \"" << shown[row] << "\"\n  expected \""
          << expected[row] << "\"";
    if (cursor) {
      EXPECT_EQ(tmux_.cursor(), *cursor) << what << " cursor {x, y}";
    }
  }

  void expect_screen(const Transcript& seen, const std::string& what = "") const {
    expect_screen(seen.screen(), seen.cursor(), what);
  }

  // The program waits for input, as it does while it waits for a key. Keys sent
  // before that, during the pause of the key wait, would be discarded.
  bool program_waits_for_key() const {
    const std::string child = program_pid();
    return !child.empty() && waiting_for_input(std::stoi(child));
  }

  // The process id of the program while the wrapper runs it, else "".
  std::string program_pid() const {
    const std::string pane = tmux_.format("#{pane_pid}");
    std::ifstream children("/proc/" + pane + "/task/" + pane + "/children");
    for (std::string child; children >> child;) {
      std::ifstream name("/proc/" + child + "/comm");
      std::string comm;
      if (std::getline(name, comm) && comm == "tallygen") return child;
    }
    return "";
  }

  // Answers "Hit any key to return to system" once the program reads the key.
  void press_key_at_key_wait(const std::string& key = "x") const {
    ASSERT_TRUE(tmux_.wait_for_text("Hit any key to return to system"));
    EXPECT_FALSE(ended()) << "the program must wait for the key";
    ASSERT_TRUE(tmux_.wait_until([&] { return program_waits_for_key(); }))
        << "the program does not read the key";
    press(key);
  }

  bool ended() const { return std::filesystem::exists(notes_.path / "status"); }

  // Waits for the program to end and gives its exit status (-1 if it did not
  // end). The terminal must be as the program found it: the same settings and
  // the pane's modes of a fresh pane, cursor shown.
  int wait_for_end() {
    if (!tmux_.wait_until([&] { return ended(); })) {
      ADD_FAILURE() << "the program did not end";
      return -1;
    }
    status_ = std::atoi(notes_.read("status").c_str());
    EXPECT_FALSE(notes_.read("before").empty());
    EXPECT_EQ(notes_.read("after"), notes_.read("before"))
        << "stty -g after and before the program";
    tmux_.wait_until([&] { return tmux_.format(pane_modes_format) == fresh_pane_modes; });
    EXPECT_EQ(tmux_.format(pane_modes_format), fresh_pane_modes)
        << "cursor, wrap, insert, origin, keypad, keypad cursor, alternate screen, scroll region";
    return *status_;
  }

  // What the program wrote to standard output, when it went to a file.
  std::string output() const { return notes_.read("output"); }

 private:
  std::string wrapper(const std::filesystem::path& work, const Handles& handles,
                      const std::string& lang) {
    auto note = [&](const char* name) { return shell_quote((notes_.path / name).string()); };
    std::string program = shell_quote(TALLYGEN_BINARY);
    if (!lang.empty())
      program = "env -u LC_ALL -u LC_CTYPE LANG=" + shell_quote(lang) + " " + program;
    for (const std::string& argument : handles.arguments) {
      program += ' ';
      program += shell_quote(argument);
    }
    if (handles.input) {
      notes_.write("input", *handles.input);
      program += " < " + note("input");
    }
    if (handles.input_read_only) program += " < /dev/tty";
    if (handles.output_to_file) program += " > " + note("output");
    if (!handles.left_on.empty()) {
      notes_.write("left_on", handles.left_on);
      program = "cat " + note("left_on") + " && " + program;
    }
    return "cd " + shell_quote(work.string()) + " && stty -g > " + note("before") + " && " +
           program + "; status=$?; stty -g > " + note("after") + "; echo $status > " +
           note("status.new") + " && mv " + note("status.new") + " " + note("status") +
           "; read reply; exit $status";
  }

  TempDir notes_;  // the wrapper's notes, apart from the program's own directory
  Tmux tmux_;
  std::optional<int> status_;
};

}  // namespace tallygen::test
