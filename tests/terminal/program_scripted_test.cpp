// The program driven from a script, in a real terminal: standard input from a
// file with the screen on the terminal, standard output to a file with the keys
// typed on the terminal, and both redirected. Where each byte goes: the
// dialogue's rows, the echo, the accepted lines and the new lines after Enter.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "terminal/dialogue_texts.h"
#include "terminal/program_pane.h"

namespace tallygen {
namespace {

using test::Handles;
using test::hex;
using test::ProgramPane;
using test::TempDir;
using test::Transcript;

const std::vector<std::string> blank_screen(25, "");

bool is_empty(const TempDir& work) { return std::filesystem::is_empty(work.path); }

// Standard input redirected, standard output the terminal: the screen shows
// the whole dialogue as if it had been typed, and there is no key wait.
TEST(ScriptedProgram, InputFromAFileShowsTheDialogueOnTheScreen) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  ProgramPane pane(work.path, {.input = test::input_lines(test::typical_replies)});
  EXPECT_EQ(pane.wait_for_end(), 0);
  pane.expect_screen(test::typical_final_screen, {{0, 23}}, "at the end,");
  test::expect_typical_files(work);
}

TEST(ScriptedProgram, InputEndingInALineWithoutEnterIsReportedWithoutAKeyWait) {
  TempDir work;
  ProgramPane pane(work.path, {.input = test::input_lines({"T", "2"}) + "Which"});
  EXPECT_EQ(pane.wait_for_end(), 62);
  Transcript seen;
  for (const std::string& row : test::instruction_rows) seen.line(row);
  seen.line("TOPIC: ? T");
  seen.line("Number of Answers: 2");
  test::show_question_heading(seen);
  // The characters read so far wait in the run, which only a 17th character
  // or another key would put into the line: it shows empty, then is lost.
  seen.line("");
  seen.line("Input past end of file in module TALLYGEN at address XXXX:XXXX");
  pane.expect_screen(seen.screen(), seen.cursor(), "at the end,");
  EXPECT_TRUE(is_empty(work));
}

// Lines ended by a line feed alone end no line: the topic runs on to the end
// of the input. The hint on standard error comes once the terminal is handed
// back, on the row below the report, where nothing overwrites it.
TEST(ScriptedProgram, InputWithLineFeedsAloneEndsWithAHintBelowTheReport) {
  TempDir work;
  ProgramPane pane(work.path, {.input = "T\n2\n"});
  EXPECT_EQ(pane.wait_for_end(), 62);
  Transcript seen;
  test::show_instructions(seen);
  seen.line("T2");
  seen.line("Input past end of file in module TALLYGEN at address XXXX:XXXX");
  seen.line("tallygen: answers end with a carriage return (\\r): printf 'Topic\\r2\\r...'");
  pane.expect_screen(seen.screen(), seen.cursor(), "at the end,");
  EXPECT_TRUE(is_empty(work));
}

// The standard output of the typical run up to each of its prompts: the rows,
// the prompts and the lines accepted before it. Each reply's prompt ends where
// the reply and its CR LF begin, searched from the end of the reply before.
std::vector<std::string> output_at_each_prompt() {
  std::vector<std::string> prefixes;
  std::size_t from = 0;
  for (const std::string& reply : test::typical_replies) {
    const std::size_t at = test::typical_output.find(reply + "\r\n", from);
    prefixes.push_back(test::typical_output.substr(0, at));
    from = at + reply.size() + 2;
  }
  return prefixes;
}

// Standard output redirected, standard input the terminal: each prompt and
// each accepted line with its CR LF go to the file; the screen shows only the
// echo of each line and the second new line after Enter.
// Also when standard input is the terminal opened for reading only: the screen
// then reaches the terminal through a descriptor of its own.
class OutputToAFile : public ::testing::TestWithParam<bool> {};

TEST_P(OutputToAFile, WhileTheKeysAreTyped) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  ProgramPane pane(work.path, {.output_to_file = true, .input_read_only = GetParam()});
  const std::vector<std::string> prompts = output_at_each_prompt();
  ASSERT_EQ(prompts.size(), test::typical_replies.size());
  Transcript seen;
  for (std::size_t k = 0; k < prompts.size(); ++k) {
    const std::string& reply = test::typical_replies[k];
    SCOPED_TRACE("reply " + std::to_string(k + 1) + " \"" + reply + "\"");
    ASSERT_TRUE(pane.tmux().wait_until([&] { return pane.output() == prompts[k]; }))
        << "standard output holds\n"
        << pane.output();
    pane.expect_screen(seen, "before the reply,");
    if (!reply.empty()) pane.type(reply);
    seen.write(reply);
    pane.expect_screen(seen, "typed,");
    EXPECT_EQ(pane.output(), prompts[k]) << "the echo goes to the screen only";
    pane.press("Enter");
    seen.new_line();
    if (HasFailure()) return;
  }
  EXPECT_EQ(pane.wait_for_end(), 0);
  pane.expect_screen(seen, "at the end,");
  EXPECT_EQ(pane.output(), test::typical_output);
  test::expect_typical_files(work);
}

INSTANTIATE_TEST_SUITE_P(StandardInput, OutputToAFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadOnly" : "AsOpened"; });

TEST(ScriptedProgram, OutputToAFileTakesTheBreakWithoutAKeyWait) {
  TempDir work;
  ProgramPane pane(work.path, {.output_to_file = true});
  const std::string topic_prompt = output_at_each_prompt()[0];
  ASSERT_TRUE(pane.tmux().wait_until([&] { return pane.output() == topic_prompt; }));
  pane.type("Best piz");
  std::vector<std::string> screen = blank_screen;
  screen[0] = "Best piz";
  pane.expect_screen(screen, {{8, 0}}, "typed,");
  pane.press("C-c");
  EXPECT_EQ(pane.wait_for_end(), 130);
  EXPECT_EQ(pane.output(), topic_prompt + "*Break*");
  pane.expect_screen(screen, std::nullopt, "at the end,");
  EXPECT_TRUE(is_empty(work));
}

TEST(ScriptedProgram, OutputToAFileTakesTheReportWithoutAKeyWait) {
  TempDir work;
  ProgramPane pane(work.path, {.output_to_file = true});
  ASSERT_TRUE(pane.tmux().wait_until([&] { return pane.output() == output_at_each_prompt()[0]; }));
  // The lines are typed ahead, all at once.
  const std::vector<std::string> replies = {"T", "0", "", "7.1"};
  for (const std::string& reply : replies) {
    if (!reply.empty()) pane.type(reply);
    pane.press("Enter");
  }
  EXPECT_EQ(pane.wait_for_end(), 64);
  const std::string output = pane.output();
  const std::string tail =
      "Number of the Vote File? 7.1\r\n\r\nBad file name in module TALLYGEN at address ";
  const std::size_t at = output.find(tail);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.size(), at + tail.size() + 9 + 2) << "the location, CR LF and nothing more";
  EXPECT_TRUE(test::row_matches("XXXX:XXXX\r\n", output.substr(at + tail.size())));
  std::vector<std::string> screen = blank_screen;
  for (std::size_t row = 0; row < replies.size(); ++row) screen[row] = replies[row];
  pane.expect_screen(screen, {{0, 4}}, "at the end,");
  EXPECT_TRUE(is_empty(work));
}

// Both redirected: the terminal the program was started from is not touched.
TEST(ScriptedProgram, BothHandlesRedirectedLeaveTheTerminalAlone) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  ProgramPane pane(work.path,
                   {.input = test::input_lines(test::typical_replies), .output_to_file = true});
  EXPECT_EQ(pane.wait_for_end(), 0);
  pane.expect_screen(blank_screen, {{0, 0}}, "at the end,");
  EXPECT_EQ(pane.output(), test::typical_output);
  test::expect_typical_files(work);
}

}  // namespace
}  // namespace tallygen
