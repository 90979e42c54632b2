// The whole program with both standard handles redirected: the bytes of
// standard output and of every file it writes, and its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using test::hex;
using test::input_lines;
using test::run_program;
using test::TempDir;

// Runs the program once per test case against a directory of its own and keeps both, so a test can
// compare the exit status, the bytes of standard output and the files left behind. The run happens
// inside the constructor: an old subject list has to be passed in, since anything written to the
// directory later comes after the program has ended. An empty list writes no VOTE at all. Tests
// that need other files or directories beforehand, or standard error, set up a TempDir themselves
// and start the program directly.
struct Dialogue {
  TempDir dir;
  test::RunResult result;
  explicit Dialogue(const std::vector<std::string>& replies, const std::string& old_list = "") {
    if (!old_list.empty()) dir.write("VOTE", old_list);
    result = run_program({.input = input_lines(replies), .directory = dir.path});
  }
};

TEST(WholeProgram, WorkedExampleGivesExactOutputAndFiles) {
  Dialogue run(test::typical_replies, test::old_subject_list);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.output, test::typical_output);
  test::expect_typical_files(run.dir);
}

// The answer count as typed: the row that shows it, and the files it gives.
TEST(WholeProgram, AnswerCounts) {
  // Text that is no number counts as 0, and digits before letters still count: "12abc" gives 12. A
  // count of zero or less asks for no answers, yet goes on to the identifier and the files. 2.5
  // takes two answers, while the screen and the P file keep 2.5. A minus sign takes the place of
  // the leading space.
  struct Case {
    std::string typed;
    std::vector<std::string> answers;
    std::string count_row, s_file, p_count_line;
  } cases[] = {
      {"0", {}, "Now enter the  0  answers", "", " 0 \r\n"},
      {"", {}, "Now enter the  0  answers", "", " 0 \r\n"},
      {"abc", {}, "Now enter the  0  answers", "", " 0 \r\n"},
      {"-2", {}, "Now enter the -2  answers", "", "-2 \r\n"},
      {"-1", {}, "Now enter the -1  answers", "", "-1 \r\n"},
      {"2.5", {"a", "b"}, "Now enter the  2.5  answers", " 0 \r\n 0 \r\n", " 2.5 \r\n"},
      {"12abc",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"},
       "Now enter the  12  answers",
       std::string(12 * 5, ' '),
       " 12 \r\n"},
  };
  for (const Case& c : cases) {
    // The empty reply ends the question before its first line, so the P file starts with a count
    // of 0. The last reply, "1", is the identifier that gives VOTE.S1 and VOTE.P1.
    std::vector<std::string> replies = {"T", c.typed, ""};
    replies.insert(replies.end(), c.answers.begin(), c.answers.end());
    replies.push_back("1");
    Dialogue run(replies);
    EXPECT_EQ(run.result.status, 0) << c.typed;
    // The line ends on both sides make this match the whole row, spaces included.
    EXPECT_NE(run.result.output.find("\r\n" + c.count_row + "\r\n"), std::string::npos) << c.typed;
    std::string s_file = run.dir.read("VOTE.S1");
    // Each answer puts the five bytes " 0 \r\n" in the S file, so twelve give 60. The spaces in
    // this case's table entry only stand for that length and are not compared.
    if (c.typed == "12abc")
      EXPECT_EQ(s_file.size(), 60u);
    else
      EXPECT_EQ(hex(s_file), hex(c.s_file)) << c.typed;
    std::string p_file = run.dir.read("VOTE.P1");
    std::string answers;
    for (const std::string& a : c.answers) answers += a + "\r\n";
    EXPECT_EQ(hex(p_file), hex(" 0 \r\n" + c.p_count_line + answers)) << c.typed;
  }
}

// Only the count is asked for again after 16; the topic stays. The S file then holds 15 records of
// 5 bytes, 75 in all.
TEST(WholeProgram, FifteenAnswersAreTakenSixteenAreAskedAgain) {
  std::vector<std::string> replies = {"T", "16", "15", ""};
  for (int i = 1; i <= 15; ++i) replies.push_back("answer " + std::to_string(i));
  replies.push_back("1");
  Dialogue run(replies);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_NE(run.result.output.find("Number of Answers: 16\r\n\r\nRedo from start\r\n"
                                   "Number of Answers: 15\r\n"),
            std::string::npos);
  EXPECT_NE(run.result.output.find("# 15 ? answer 15\r\n"), std::string::npos);
  EXPECT_EQ(run.result.output.find("# 16 ?"), std::string::npos);
  EXPECT_EQ(run.dir.read("VOTE.S1").size(), 75u);
}

// A single ends near 3.4E38, so 1E39 does not fit, and the run stops there instead of asking
// again.
TEST(WholeProgram, CountTooLargeForASingleStopsWithOverflow) {
  Dialogue run({"T", "1E39"});
  EXPECT_EQ(run.result.status, 6);
  const std::string report = "\r\nOverflow in module TALLYGEN at address ";
  auto at = run.result.output.find("Number of Answers: 1E39\r\n" + report);
  ASSERT_NE(at, std::string::npos) << run.result.output;
  // The report must be the last output: 25 bytes are the echoed line "Number of Answers: 1E39"
  // with its line end, and 9 + 2 are what follows "at address ".
  EXPECT_EQ(run.result.output.size(), at + 25 + report.size() + 9 + 2);
  EXPECT_FALSE(run.dir.exists("VOTE"));
}

TEST(WholeProgram, QuestionLines) {
  std::vector<std::string> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("line " + std::to_string(i));
  std::vector<std::string> replies = {"T", "1"};
  // No empty reply follows the tenth line, because the question ends by itself there. If an
  // eleventh line were asked for, "the answer" would be taken as part of the question and the P
  // file would differ.
  replies.insert(replies.end(), ten.begin(), ten.end());
  replies.push_back("the answer");
  replies.push_back("9");
  Dialogue full(replies);
  EXPECT_EQ(full.result.status, 0);
  std::string expected_p = " 10 \r\n 1 \r\n";
  for (const std::string& line : ten) expected_p += line + "\r\n";
  EXPECT_EQ(full.dir.read("VOTE.P9"), expected_p + "the answer\r\n");
  EXPECT_NE(full.result.output.find("? line 10\r\n\r\nNow enter the  1  answers"),
            std::string::npos);

  Dialogue none({"T", "1", "", "only", "9"});
  EXPECT_EQ(none.dir.read("VOTE.P9"), " 0 \r\n 1 \r\nonly\r\n");
}

// The file name takes the identifier in capitals and cut so that the extension has three
// characters: "123" gives U12. The list keeps it as typed, so "123" and "12" would share files but
// have different lines.
TEST(WholeProgram, IdentifiersNameTheFiles) {
  struct Case {
    std::string identifier, u_file, list_line;
  } cases[] = {
      {"", "VOTE.U", "[] - T\r\n"},
      {"123", "VOTE.U12", "[123] - T\r\n"},
      {"ab", "VOTE.UAB", "[ab] - T\r\n"},
  };
  for (const Case& c : cases) {
    Dialogue run({"T", "0", "", c.identifier});
    EXPECT_EQ(run.result.status, 0) << c.identifier;
    EXPECT_TRUE(run.dir.exists(c.u_file)) << c.identifier;
    EXPECT_EQ(run.dir.read("VOTE"), c.list_line);
  }
}

TEST(WholeProgram, IdentifierWithADotIsABadFileNameAndWritesNothing) {
  Dialogue run({"T", "0", "", "7.1"});
  EXPECT_EQ(run.result.status, 64);
  EXPECT_NE(run.result.output.find("Number of the Vote File? 7.1\r\n\r\nBad file name in module "
                                   "TALLYGEN at address "),
            std::string::npos);
  // An empty directory also shows that the subject list was not started before the bad name was
  // found.
  EXPECT_TRUE(std::filesystem::is_empty(run.dir.path));
  EXPECT_EQ(run.result.output.find("Hit any key"),
            std::string::npos);  // no key wait when redirected
}

TEST(WholeProgram, IdentifierWithASlashLeadsThroughADirectory) {
  TempDir dir;
  // The identifier is put straight after the stem, so "/7" makes VOTE.P/7, a file 7 in a directory
  // VOTE.P. All three directories must be there beforehand; the second run below has none of them
  // and ends with status 76.
  for (const char* stem : {"VOTE.U", "VOTE.S", "VOTE.P"})
    std::filesystem::create_directory(dir.path / stem);
  auto existing =
      run_program({.input = input_lines({"T", "1", "", "x", "/7"}), .directory = dir.path});
  EXPECT_EQ(existing.status, 0) << existing.output;
  EXPECT_EQ(dir.read("VOTE.P/7"), " 0 \r\n 1 \r\nx\r\n");
  EXPECT_EQ(dir.read("VOTE"), "[/7] - T\r\n");

  Dialogue missing({"T", "0", "", "/7"});
  EXPECT_EQ(missing.result.status, 76);
  EXPECT_NE(missing.result.output.find("\r\nPath not found in module TALLYGEN"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(missing.dir.path));
}

TEST(WholeProgram, SubjectList) {
  // The old list ends with the byte 1A as an end mark. The new line takes its place, as text after
  // a mark left in the middle would lie beyond the end.
  Dialogue end_mark({"T", "0", "", "1"}, "[3] - Old\r\n\x1A");
  EXPECT_EQ(end_mark.dir.read("VOTE"), "[3] - Old\r\n[1] - T\r\n");

  // Compared in hex so that the space after the dash, kept even with an empty topic, is visible.
  Dialogue empty_topic({"", "0", "", "1"});
  EXPECT_EQ(hex(empty_topic.dir.read("VOTE")), "5B 31 5D 20 2D 20 0D 0A");
}

TEST(WholeProgram, ExistingFilesAreReplaced) {
  TempDir dir;
  // Much longer than the ten bytes that replace it, so any old content left after the new would
  // show.
  dir.write("VOTE.P7", std::string(1000, 'x'));
  dir.write("VOTE.U7", "old");
  auto result = run_program({.input = input_lines({"T", "0", "", "7"}), .directory = dir.path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.read("VOTE.P7"), " 0 \r\n 0 \r\n");
  EXPECT_EQ(dir.read("VOTE.U7"), "");
}

TEST(WholeProgram, InputEndingEarlyStopsWithoutFiles) {
  // "q" is the first line of the question, and the input ends where the next one is asked for.
  // Topic and count are already known by then, but no file may exist yet.
  Dialogue run({"T", "2", "q"});
  EXPECT_EQ(run.result.status, 62);
  EXPECT_NE(run.result.output.find("\r\nInput past end of file in module TALLYGEN at address "),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(run.dir.path));
}

// A line feed ends no line, so a script whose lines end with one alone runs
// out at the first prompt: the same report and output as the input without its
// line feeds, and one line on standard error that says how lines end.
TEST(WholeProgram, InputWithLineFeedsAndNoCarriageReturnGetsAHint) {
  const std::string hint =
      "tallygen: answers end with a carriage return (\\r): printf 'Topic\\r2\\r...'\n";
  // The hint needs a line feed and no carriage return anywhere in the input. The last case runs
  // out at a line feed too, but its one carriage return keeps the hint away.
  struct Case {
    std::string input;
    bool from_a_pipe;
    bool hinted;
  } cases[] = {
      {"topic\n2\nq\n", false, true},
      {"topic\n2\nq\n", true, true},
      {"\n", false, true},
      {"", false, false},
      {"topic", false, false},
      {"topic\r\n2\r\n", false, false},
      {"topic\r2\nq\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.input) + (c.from_a_pipe ? " from a pipe" : " from a file"));
    TempDir dir;
    test::StartedProgram program({.input = c.input,
                                  .directory = dir.path,
                                  .input_pipe = c.from_a_pipe,
                                  .capture_error_output = true});
    // A pipe left open would keep the program waiting for more input instead of reaching the end.
    program.close_input();
    ASSERT_TRUE(program.wait_for_exit(test::outer_limit));
    // "topic\n2\nq\n" becomes "topic2q", which must give the same output. This second run has no
    // line feed left, so it never gets the hint. Both runs can share the directory because neither
    // writes a file.
    std::string without_line_feeds = c.input;
    std::erase(without_line_feeds, '\n');
    auto plain = run_program(
        {.input = without_line_feeds, .directory = dir.path, .capture_error_output = true});
    EXPECT_EQ(program.status(), 62);
    EXPECT_EQ(plain.status, 62);
    EXPECT_EQ(hex(program.output()), hex(plain.output));
    EXPECT_EQ(program.result().error_output, c.hinted ? hint : "");
    EXPECT_EQ(plain.error_output, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  }
}

// An unquoted comma splits the reply in two where one value is wanted, so the topic is asked for
// again. Quotes hold it together and are not part of the topic in the list.
TEST(WholeProgram, RedoFromStartOnAComma) {
  Dialogue run({"a,b", "\"a,b\"", "0", "", "1"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_NE(run.result.output.find("TOPIC: ? a,b\r\n\r\nRedo from start\r\nTOPIC: ? \"a,b\"\r\n"),
            std::string::npos);
  EXPECT_EQ(run.dir.read("VOTE"), "[1] - a,b\r\n");
}

}  // namespace
}  // namespace tallygen
