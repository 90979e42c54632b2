// The sysop's commands on a terminal: --list with its header, --show with
// its bars in block characters where the locale is UTF-8, fitted to the
// terminal's width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/tmux.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using test::TempDir;
using test::Tmux;

// The typical subject 7 after three votes, made by a real run.
void make_voted_directory(const TempDir& dir) {
  ASSERT_EQ(
      test::run_program({.input = test::input_lines(test::typical_replies), .directory = dir.path})
          .status,
      0);
  dir.write("VOTE.S7", " 2 \r\n 1 \r\n");
  dir.write("VOTE.U7", "Ann\r\nBob\r\nCy\r\n");
}

std::vector<std::string> shown_by(const TempDir& dir, const std::string& arguments,
                                  test::TmuxOptions options) {
  options.directory = dir.path;
  // The shell stays: a pane whose command has ended gets tmux's line below
  // the rest, which can scroll the first row away.
  Tmux pane(std::string(TALLYGEN_BINARY) + " " + arguments + "; echo status $?; exec cat", options);
  EXPECT_TRUE(pane.wait_for_text("status "));
  std::vector<std::string> rows = pane.rows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string repeated(const std::string& glyph, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += glyph;
  return out;
}

TEST(SysopOnTerminal, ListHasAHeader) {
  TempDir dir;
  make_voted_directory(dir);
  EXPECT_EQ(
      shown_by(dir, "--list", {}),
      (std::vector<std::string>{"ID   ANSWERS  VOTES  VOTERS  STATE  TOPIC",
                                "[7]        2      3       3  ok     Best pizza", "status 0"}));
}

TEST(SysopOnTerminal, ShowDrawsBlocksToTheTerminalsWidth) {
  TempDir dir;
  make_voted_directory(dir);
  // 60 columns: the bar of the largest count takes what the row leaves of 59.
  EXPECT_EQ(shown_by(dir, "--show 7", {.columns = 60}),
            (std::vector<std::string>{"[7] - Best pizza", "Which pizza", "do you like best", "",
                                      "1  Cheese     2   66.7%  " + repeated("\u2588", 34),
                                      "2  Pepperoni  1   33.3%  " + repeated("\u2588", 17), "",
                                      "3 votes, 3 voters", "status 0"}));
}

TEST(SysopOnTerminal, ShowDrawsHashesWhereTheLocaleIsNotUtf8) {
  TempDir dir;
  make_voted_directory(dir);
  const std::vector<std::string> rows =
      shown_by(dir, "--show 7", {.columns = 60, .environment = {"LANG=C", "LC_ALL=C"}});
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[4], "1  Cheese     2   66.7%  " + std::string(34, '#'));
  EXPECT_EQ(rows[5], "2  Pepperoni  1   33.3%  " + std::string(17, '#'));
}

// Findings are lines on the terminal too, each on its row, in a UTF-8
// locale as in any other.
TEST(SysopOnTerminal, CheckWritesOneRowPerFinding) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    TempDir dir;
    make_voted_directory(dir);
    dir.write("VOTE", "[7] - Best pizza\r\n[8] - Gone\r\n");
    const std::string lang = std::string("LANG=") + locale, all = std::string("LC_ALL=") + locale;
    EXPECT_EQ(shown_by(dir, "--check --verbose", {.environment = {lang, all}}),
              (std::vector<std::string>{"VOTE:2: [8] is listed but VOTE.S8 is missing",
                                        "VOTE:2: [8] is listed but VOTE.P8 is missing",
                                        "tallygen: 2 subjects listed, 2 findings", "status 1"}));
  }
}

// A control byte in a topic never reaches the terminal as it is: it shows as
// its glyph in a UTF-8 locale, as '?' in any other, as on the screen.
TEST(SysopOnTerminal, ControlBytesOfTheFilesShowAndDoNotAct) {
  struct Case {
    const char* locale;
    std::string row;
  } cases[] = {
      {"C.UTF-8", "[7]        2      3       3  ok     Best\u2190[2Jpizza\u263a"},
      {"C", "[7]        2      3       3  ok     Best?[2Jpizza?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    TempDir dir;
    make_voted_directory(dir);
    dir.write("VOTE", "[7] - Best\x1b[2Jpizza\x01\r\n");
    const std::string lang = std::string("LANG=") + c.locale,
                      all = std::string("LC_ALL=") + c.locale;
    const std::vector<std::string> rows = shown_by(dir, "--list", {.environment = {lang, all}});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], c.row);
  }
}

}  // namespace
}  // namespace tallygen
