// The screen in a real terminal: what tmux shows agrees with the screen model
// after a clear, printing, wrapping and scrolling, and the terminal gets its
// settings back at the end.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/tmux.h"

namespace tallygen {
namespace {

using test::shell_quote;
using test::TempDir;
using test::Tmux;

// The driver's account of its screen. `row` and `column` count from 1, while tmux counts from 0,
// so the tests subtract 1 before comparing.
struct Model {
  std::vector<std::string> rows;
  int row = 0, column = 0;
};

// Blank lines are kept as empty rows, so the index of a row is its screen row less 1. A line such
// as "cursor 24 10" sets the position instead of adding a row.
Model read_model(const TempDir& dir) {
  std::istringstream lines(dir.read("model"));
  Model model;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("cursor ", 0) == 0)
      std::istringstream(line.substr(7)) >> model.row >> model.column;
    else
      model.rows.push_back(line);
  }
  return model;
}

// `redirect` goes in unquoted so that the shell acts on it; the two paths are quoted.
std::string driver_command(const TempDir& dir, const std::string& redirect = "") {
  return shell_quote(TALLYGEN_SCREEN_DRIVER) + " " + shell_quote((dir.path / "model").string()) +
         " " + shell_quote((dir.path / "go").string()) + redirect;
}

// The driver polls only for the existence of this file, so empty content is enough.
void let_driver_end(const TempDir& dir) { dir.write("go", ""); }

TEST(ScreenInTerminal, ShowsTheModelAfterClearPrintWrapAndScroll) {
  TempDir dir;
  // The shell stays on after the driver, so the pane shows what the driver left.
  Tmux tmux(driver_command(dir) + "; echo $? > " + shell_quote((dir.path / "status").string()) +
            "; exec sleep 600");
  // The driver renames the finished file into place, so once "model" exists it can be read whole.
  ASSERT_TRUE(tmux.wait_until([&] { return dir.exists("model"); })) << "the driver did not draw";
  Model model = read_model(dir);
  // Stops here on a wrong count, since the fixed indexes below need 25 rows.
  ASSERT_EQ(model.rows.size(), 25u);
  EXPECT_EQ(model.rows[24],
            "1       2       3       4       5       6       7       8       9       10")
      << "the key line is shown, so that a scroll that moved it would show";
  EXPECT_EQ(model.rows[23], "TOPIC: ?");

  // The model can be there before tmux has processed all the output, hence the wait. The loop
  // below then names each row that differs.
  EXPECT_TRUE(tmux.wait_until([&] { return tmux.rows() == model.rows; }));
  std::vector<std::string> shown = tmux.rows();
  for (std::size_t row = 0; row < model.rows.size(); ++row)
    EXPECT_EQ(shown[row], model.rows[row]) << "row " << row + 1;
  // tmux gives the column first: row 24, column 10 is expected as (9, 23).
  EXPECT_EQ(tmux.cursor(), std::make_pair(model.column - 1, model.row - 1));
  EXPECT_EQ(tmux.format("#{scroll_region_upper} #{scroll_region_lower}"), "0 23");
  EXPECT_EQ(tmux.format("#{cursor_flag} #{wrap_flag}"), "0 0") << "cursor hidden, no auto-wrap";

  let_driver_end(dir);
  // The shell writes "status" after the driver has exited, so the checks below see the restored
  // terminal.
  ASSERT_TRUE(tmux.wait_until([&] { return dir.exists("status"); })) << "the driver did not end";
  EXPECT_EQ(dir.read("status"), "0\n");
  EXPECT_EQ(tmux.rows(), model.rows) << "the screen stays as the program left it";
  EXPECT_EQ(tmux.cursor(), std::make_pair(model.column - 1, model.row - 1))
      << "the cursor stays where the program's cursor is";
  EXPECT_EQ(tmux.format("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");
  EXPECT_EQ(tmux.format("#{cursor_flag} #{wrap_flag}"), "1 1");
}

TEST(ScreenInTerminal, RedirectedOutputLeavesTheScreenOfStandardInputClear) {
  TempDir dir;
  std::string output = (dir.path / "output").string();
  // Nothing follows the driver in this command, so the pane ends with it and gives its exit
  // status.
  Tmux tmux(driver_command(dir, " > " + shell_quote(output)));
  ASSERT_TRUE(tmux.wait_until([&] { return dir.exists("model"); }));
  // Only the clear screen reaches the terminal (that of standard input) and the model.
  EXPECT_TRUE(tmux.wait_until([&] { return tmux.rows()[24].find("10") != std::string::npos; }));
  std::vector<std::string> shown = tmux.rows();
  // Stops before index 24, which holds the key line.
  for (int row = 0; row < 24; ++row) EXPECT_EQ(shown[row], "") << "row " << row + 1;
  let_driver_end(dir);
  ASSERT_TRUE(tmux.wait_for_exit());
  EXPECT_EQ(tmux.dead_status(), 0);
  std::string bytes = dir.read("output");
  // 29 characters of text, then CR and LF, make 31 bytes.
  EXPECT_EQ(bytes.substr(0, 31), "The first line of the driver.\r\n");
  // The number brings its own blank on each side: "Row " and " 30 " give two blanks before 30.
  EXPECT_NE(bytes.find("Row  30 \r\n"), std::string::npos);
  // The open prompt is 9 bytes, and ending adds nothing after it.
  EXPECT_EQ(bytes.substr(bytes.size() - 9), "TOPIC: ? ");
}

}  // namespace
}  // namespace tallygen
