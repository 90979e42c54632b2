// The program in a terminal that changes under it: the window resized while
// it runs, and the program stopped from outside and taken back to the
// foreground. The screen it shows is its own screen, whatever happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/tmux.h"
#include "support/typical_run.h"
#include "terminal/dialogue_texts.h"
#include "terminal/program_pane.h"

namespace tallygen {
namespace {

using test::ProgramPane;
using test::TempDir;
using test::Transcript;

// The rows of `screen` a window of `columns` x `rows` shows when its last row
// is the one at `last` (counted from 0).
std::vector<std::string> window_of(const std::vector<std::string>& screen, int last, int columns,
                                   int rows) {
  std::vector<std::string> shown;
  for (int row = last - rows + 1; row <= last; ++row)
    shown.push_back(test::trimmed(screen[static_cast<std::size_t>(row)].substr(
        0, std::min<std::size_t>(screen[static_cast<std::size_t>(row)].size(),
                                 static_cast<std::size_t>(columns)))));
  return shown;
}

std::vector<std::string> with_blank_rows(std::vector<std::string> screen, int rows) {
  screen.resize(static_cast<std::size_t>(rows));
  return screen;
}

// The screen keeps its size of 80 x 25: a larger window shows it at the top
// left, a smaller one the part that holds the cursor, and the typical run goes
// on to its usual files.
TEST(ResizedWindow, ShowsTheScreenItStartedWithAndLosesNothing) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  ProgramPane pane(work.path);
  Transcript seen;
  test::show_instructions(seen);
  pane.expect_screen(seen, "at the start,");
  auto reply = [&](const std::string& text) {
    pane.type(text);
    pane.press("Enter");
    seen.write(text);
    seen.new_line();
  };
  reply("Best pizza");
  seen.write("Number of Answers: ");
  reply("2");
  test::show_question_heading(seen);
  pane.expect_screen(seen, "at the question,");

  ASSERT_TRUE(pane.tmux().wait_until([&] { return pane.program_waits_for_key(); }));
  pane.resize(100, 30);
  pane.expect_screen(with_blank_rows(seen.screen(), 30), seen.cursor(), "grown between answers,");
  reply("Which pizza");
  seen.write("? ");
  pane.expect_screen(with_blank_rows(seen.screen(), 30), seen.cursor(), "grown, the next line,");

  pane.type("do you");
  seen.write("do you");
  pane.expect_screen(with_blank_rows(seen.screen(), 30), seen.cursor(), "typed,");
  ASSERT_TRUE(pane.tmux().wait_until([&] { return pane.program_waits_for_key(); }));
  pane.resize(60, 12);
  const auto [x, y] = seen.cursor();
  pane.expect_screen(window_of(seen.screen(), y, 60, 12), {{x, 11}}, "shrunk while editing,");
  pane.type(" like best");
  seen.write(" like best");
  pane.expect_screen(window_of(seen.screen(), y, 60, 12), {{x + 10, 11}}, "typed shrunk,");

  ASSERT_TRUE(pane.tmux().wait_until([&] { return pane.program_waits_for_key(); }));
  pane.resize(80, 25);
  pane.expect_screen(seen, "grown back,");
  pane.press("Enter");
  seen.new_line();
  seen.write("? ");
  reply("");
  test::show_answer_heading(seen, " 2 ");
  test::show_answer_prompt(seen, 1);
  reply("Cheese");
  test::show_answer_prompt(seen, 2);
  reply("Pepperoni");
  test::show_identifier_prompt(seen);
  reply("7");
  EXPECT_EQ(pane.wait_for_end(), 0);
  pane.expect_screen(test::typical_final_screen, std::nullopt, "at the end,");
  test::expect_typical_files(work);
}

// ---- Stopped from outside ----------------------------------------------------

std::string child_named(const test::Tmux& tmux, const std::string& name) {
  const std::string pane = tmux.format("#{pane_pid}");
  std::ifstream children("/proc/" + pane + "/task/" + pane + "/children");
  for (std::string child; children >> child;) {
    std::ifstream comm("/proc/" + child + "/comm");
    std::string found;
    if (std::getline(comm, found) && found == name) return child;
  }
  return "";
}

char process_state(const std::string& pid) { return test::process_state(std::stoi(pid)); }

termios mode_of(const std::string& tty) {
  termios mode{};
  int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY);
  EXPECT_GE(fd, 0) << tty;
  EXPECT_EQ(::tcgetattr(fd, &mode), 0);
  ::close(fd);
  return mode;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// The topic "abc" on `screen`: "def" typed on, Left twice and X over the e
// (so raw input holds), then the rest of a short dialogue.
void edit_on_and_finish(const test::Tmux& tmux, std::vector<std::string>& screen) {
  tmux.send_text("def");
  tmux.send_keys({"Left", "Left"});
  tmux.send_text("X");
  screen[6] = "TOPIC: ? abcdXf";
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.rows() == screen; })) << "editing goes on";
  for (const char* reply : {"", "0", "", "1"}) {
    if (*reply) tmux.send_text(reply);
    tmux.send_keys({"Enter"});
  }
}

// SIGTSTP from outside, in a shell with job control: while the program is
// stopped the terminal is the shell's again, as found; after `fg` the program
// takes it again, shows its screen, and the line editor goes on where it was.
TEST(StoppedFromOutside, HandsTheTerminalBackAndTakesItAgain) {
  TempDir work;
  test::Tmux tmux("cd " + test::shell_quote(work.path.string()) +
                      " && PS1='$ ' exec bash --norc --noprofile --noediting -i",
                  {.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"}});
  ASSERT_TRUE(tmux.wait_for_text("$"));
  const std::string tty = tmux.format("#{pane_tty}");
  const termios found = mode_of(tty);
  tmux.send_text(test::shell_quote(TALLYGEN_BINARY));
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_for_text("TOPIC: ?"));
  std::string pid;
  ASSERT_TRUE(tmux.wait_until([&] { return !(pid = child_named(tmux, "tallygen")).empty(); }));
  tmux.send_text("abc");
  ASSERT_TRUE(tmux.wait_for_text("TOPIC: ? abc"));

  ::kill(std::stoi(pid), SIGTSTP);
  ASSERT_TRUE(tmux.wait_until([&] { return process_state(pid) == 'T'; })) << "not stopped";
  ASSERT_TRUE(tmux.wait_until([&] { return same_mode(mode_of(tty), found); }))
      << "the terminal's settings while it is stopped";
  EXPECT_EQ(tmux.format(test::pane_modes_format), test::fresh_pane_modes)
      << "cursor, wrap, insert, origin, keypad, keypad cursor, alternate screen, scroll region";

  tmux.send_text("fg");
  tmux.send_keys({"Enter"});
  ASSERT_TRUE(tmux.wait_until([&] { return process_state(pid) == 'S'; })) << "not going on";
  std::vector<std::string> screen = test::instruction_rows;
  screen.push_back("TOPIC: ? abc");
  screen.resize(25);
  ASSERT_TRUE(tmux.wait_until([&] { return tmux.rows() == screen; })) << "its screen again";
  edit_on_and_finish(tmux, screen);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(tmux.wait_until([&] { return child_named(tmux, "tallygen").empty(); }));
  EXPECT_EQ(work.read("VOTE"), "[1] - abcdXf\r\n");
  EXPECT_TRUE(same_mode(mode_of(tty), found)) << "the terminal's settings after the end";
  EXPECT_EQ(tmux.format(test::pane_modes_format), test::fresh_pane_modes);
}

// The program as tmux's command with no shell above it: the kernel discards
// a stop signal sent to it. Each leaves it taking keys in raw mode as before,
// its screen as it was, to the same file and the terminal's settings.
TEST(StoppedFromOutside, WithNoShellAboveTheStopChangesNothing) {
  TempDir work;
  test::Tmux tmux("cd " + test::shell_quote(work.path.string()) + " && exec " +
                      test::shell_quote(TALLYGEN_BINARY),
                  {.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"}});
  ASSERT_TRUE(tmux.wait_for_text("TOPIC: ?"));
  const std::string pid = tmux.format("#{pane_pid}");
  tmux.send_text("abc");
  ASSERT_TRUE(tmux.wait_for_text("TOPIC: ? abc"));
  std::vector<std::string> screen = test::instruction_rows;
  screen.push_back("TOPIC: ? abc");
  screen.resize(25);
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    ::kill(std::stoi(pid), signal);
    ASSERT_TRUE(tmux.wait_until([&] { return process_state(pid) == 'S'; })) << signal;
    ASSERT_TRUE(tmux.wait_until([&] { return tmux.rows() == screen; })) << "its screen, " << signal;
  }
  edit_on_and_finish(tmux, screen);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(tmux.wait_for_exit());
  EXPECT_EQ(work.read("VOTE"), "[1] - abcdXf\r\n");
}

// The whole dialogue typed while the program is still to start (its shell,
// here a wait on a FIFO, has the terminal in its own mode, which makes each
// Enter a line feed): the same files as typing at the prompts.
TEST(KeysTypedWhileItStarts, AreTakenAsTyped) {
  TempDir work;
  const std::string go = (work.path / "go").string();
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  test::Tmux tmux("cd " + test::shell_quote(work.path.string()) + " && read started < go && exec " +
                      test::shell_quote(TALLYGEN_BINARY),
                  {.environment = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=xterm-256color"}});
  std::string keys;
  for (const std::string& reply : test::typical_replies) keys += reply + "\r";
  tmux.send_text(keys);
  const int tty = ::open(tmux.format("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  int waiting = 0;
  ASSERT_TRUE(tmux.wait_until([&] {
    return ::ioctl(tty, FIONREAD, &waiting) == 0 && waiting == static_cast<int>(keys.size());
  })) << "typed ahead: "
      << waiting << " of " << keys.size();
  ::close(tty);
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(tmux.wait_for_exit());
  EXPECT_EQ(tmux.dead_status(), 0);
  EXPECT_EQ(work.read("VOTE"), "[7] - Best pizza\r\n");
  EXPECT_EQ(work.read("VOTE.P7"),
            " 2 \r\n 2 \r\nWhich pizza\r\ndo you like best\r\nCheese\r\nPepperoni\r\n");
}

}  // namespace
}  // namespace tallygen
