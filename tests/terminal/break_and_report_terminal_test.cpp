// A break and an error report in a real terminal where they do not fit the
// row: "*Break*" from the Ctrl-C key and from SIGINT alike, after the whole
// line wherever the cursor was, wrapped at the last column; and a report on a
// narrow terminal, wrapped with no character lost.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "terminal/dialogue_texts.h"
#include "terminal/program_pane.h"

namespace tallygen {
namespace {

using test::ProgramPane;
using test::TempDir;
using test::Transcript;

void expect_only_the_old_list(const TempDir& work) {
  EXPECT_EQ(work.read("VOTE"), test::old_subject_list);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work.path)) ++files;
  EXPECT_EQ(files, 1) << "no vote file is written";
}

struct BreakCase {
  const char* name;
  std::string typed;              // at the topic prompt
  bool home;                      // Home pressed after it
  bool by_signal;                 // SIGINT sent to the program instead of the Ctrl-C key
  std::vector<std::string> rows;  // from the topic row on, at the key wait
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class BreakAtTheTopic : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakAtTheTopic, ShowsTheLineThenBreakAndWaitsForAKey) {
  const BreakCase& c = GetParam();
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  ProgramPane pane(work.path);
  Transcript seen;
  test::show_instructions(seen);
  pane.expect_screen(seen, "at the topic prompt,");
  pane.type(c.typed);
  seen.write(c.typed);
  pane.expect_screen(seen, "typed,");
  if (c.home) {
    pane.press("Home");
    pane.expect_screen(seen.screen(), {{9, 6}}, "after Home,");
  }
  ASSERT_TRUE(pane.tmux().wait_until([&] { return pane.program_waits_for_key(); }))
      << "the program does not wait for a key";
  if (c.by_signal) {
    const std::string pid = pane.program_pid();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(::kill(std::atoi(pid.c_str()), SIGINT), 0);
  } else {
    pane.press("C-c");
  }
  seen.rows.back().clear();
  for (const std::string& row : c.rows) seen.line(row);
  seen.rows.pop_back();  // the cursor stays at the end of the last one
  pane.expect_screen(seen, "at the key wait,");
  pane.press_key_at_key_wait();
  seen.new_line();
  EXPECT_EQ(pane.wait_for_end(), 130);
  pane.expect_screen(seen, "at the end,");
  expect_only_the_old_list(work);
}

// "TOPIC: ? " and 66 characters leave five columns: "*Brea" ends the row, "k*"
// begins the next.
const std::string to_column_75(66, 'x');
const std::string key_wait = "Hit any key to return to system";

INSTANTIATE_TEST_SUITE_P(
    KeyAndSignal, BreakAtTheTopic,
    ::testing::Values(BreakCase{"KeyWithTheCursorAtTheStart",
                                "hello world",
                                true,
                                false,
                                {"TOPIC: ? hello world*Break*", key_wait}},
                      BreakCase{"SignalWithTheCursorAtTheStart",
                                "hello world",
                                true,
                                true,
                                {"TOPIC: ? hello world*Break*", key_wait}},
                      BreakCase{"KeyNearTheLastColumn",
                                to_column_75,
                                false,
                                false,
                                {"TOPIC: ? " + to_column_75 + "*Brea", "k*", key_wait}},
                      BreakCase{"SignalNearTheLastColumn",
                                to_column_75,
                                false,
                                true,
                                {"TOPIC: ? " + to_column_75 + "*Brea", "k*", key_wait}}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal of 30 columns the report of a bad identifier takes two rows,
// every character of it shown, and so does the key wait's text.
TEST(ReportOnANarrowTerminal, WrapsAtTheLastColumnWithNothingLost) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  ProgramPane pane(work.path, {}, {.columns = 30});
  const test::Tmux& tmux = pane.tmux();
  auto last_row = [&] {
    std::vector<std::string> rows = tmux.rows();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows.empty() ? std::string() : rows.back();
  };
  // Each reply once its prompt is the last row shown and the program waits.
  auto answer = [&](const std::string& prompt, const std::string& reply) {
    ASSERT_TRUE(tmux.wait_until([&] {
      return test::trimmed(last_row()) == test::trimmed(prompt) && pane.program_waits_for_key();
    })) << "no prompt \""
        << prompt << "\"; last row \"" << last_row() << "\"";
    if (!reply.empty()) pane.type(reply);
    pane.press("Enter");
  };
  answer("TOPIC: ? ", "T");
  answer("Number of Answers: ", "0");
  answer("? ", "");
  answer("Number of the Vote File? ", "1.2");
  if (HasFatalFailure()) return;
  const std::vector<std::string> expected = {
      "Number of the Vote File? 1.2",
      "",
      "Bad file name in module TALLYG",
      "EN at address XXXX:XXXX",
      "",
      "Hit any key to return to syste",
      "m",
  };
  // Where the identifier's row is shown above the report, if it is.
  auto report_at = [&](const std::vector<std::string>& rows) -> std::optional<std::size_t> {
    for (std::size_t at = 0; at + expected.size() < rows.size(); ++at) {  // row 25: the key line
      bool all = true;
      for (std::size_t i = 0; i < expected.size(); ++i)
        all = all && test::row_matches(expected[i], rows[at + i]);
      if (all) return at;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(tmux.wait_for_text("Hit any key to return")) << "no key wait";
  tmux.wait_until([&] { return report_at(tmux.rows()).has_value(); });
  const std::vector<std::string> rows = tmux.rows();
  std::string screen;
  for (const std::string& row : rows) screen += "\n  \"" + row + "\"";
  EXPECT_TRUE(report_at(rows).has_value())
      << "no identifier row followed by every character of the report; screen:" << screen;
  // The key wait's text does not fit one row here: wait for the read itself.
  ASSERT_TRUE(tmux.wait_until([&] { return pane.program_waits_for_key(); }))
      << "the program does not read the key";
  pane.press("x");
  EXPECT_EQ(pane.wait_for_end(), 64);
  expect_only_the_old_list(work);
}

}  // namespace
}  // namespace tallygen
