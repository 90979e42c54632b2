// Whole runs of the program in a real terminal, as the operator meets them:
// every screen from the first prompt to the end, the files and the exit status,
// and the terminal as it was found after every kind of end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "terminal/dialogue_texts.h"
#include "terminal/program_pane.h"

namespace tallygen {
namespace {

using test::hex;
using test::key_labels;
using test::ProgramPane;
using test::TempDir;
using test::Transcript;

// One vote subject as the operator types it.
struct Subject {
  std::string topic;
  std::string count;        // as typed
  std::string count_shown;  // its number text and the blank after it, as the count row shows it
  std::vector<std::string> questions;  // ended by an empty line, unless there are ten
  std::vector<std::string> answers;
  std::string identifier;
};

const Subject typical = {
    "Best pizza", "2", " 2 ", {"Which pizza", "do you like best", ""}, {"Cheese", "Pepperoni"},
    "7"};

// One reply of the dialogue: the prompt it answers, and what the screen shows
// after its Enter up to the next prompt.
struct Step {
  std::string prompt;
  std::string reply;
  std::function<void(Transcript&)> then;
};

std::vector<Step> steps_of(const Subject& subject) {
  // What follows the Enter of answer k - 1: the prompt of answer k, or of the identifier.
  auto before_answer = [answers = subject.answers.size()](std::size_t k) {
    return [answers, k](Transcript& seen) {
      if (k <= answers)
        test::show_answer_prompt(seen, static_cast<int>(k));
      else
        test::show_identifier_prompt(seen);
    };
  };
  std::vector<Step> steps = {
      {"topic", subject.topic, [](Transcript& seen) { seen.write("Number of Answers: "); }},
      {"count", subject.count, test::show_question_heading},
  };
  auto next_question = [](Transcript& seen) { seen.write("? "); };
  auto answer_heading = [shown = subject.count_shown, first = before_answer(1)](Transcript& seen) {
    test::show_answer_heading(seen, shown);
    first(seen);
  };
  for (std::size_t i = 0; i < subject.questions.size(); ++i) {
    const bool last = subject.questions[i].empty() || i == 9;
    steps.push_back({"question line " + std::to_string(i + 1), subject.questions[i],
                     last ? std::function<void(Transcript&)>(answer_heading) : next_question});
  }
  for (std::size_t k = 1; k <= subject.answers.size(); ++k)
    steps.push_back({"answer " + std::to_string(k), subject.answers[k - 1], before_answer(k + 1)});
  steps.push_back({"identifier", subject.identifier, [](Transcript&) {}});
  return steps;
}

// A run of the program in its pane, with what it has shown so far.
struct Session {
  explicit Session(const TempDir& work, const std::string& lang = "",
                   const test::Handles& handles = {})
      : pane(work.path, handles, {}, lang) {
    test::show_instructions(seen);
  }

  // The screen at a prompt: the rows so far, the cursor after the prompt, and shown.
  void expect_prompt(const std::string& prompt) {
    pane.expect_screen(seen, "at the " + prompt + " prompt,");
    EXPECT_TRUE(pane.tmux().wait_until([&] { return pane.tmux().format("#{cursor_flag}") == "1"; }))
        << "the cursor shows while the " << prompt << " is typed";
  }
  void answer(const std::string& reply) {
    if (!reply.empty()) pane.type(reply);
    seen.write(reply);
    pane.press("Enter");
    seen.new_line();
  }
  // A reply that breaks the field rules: "Redo from start" and the prompt again.
  void refused(const std::string& prompt, const std::string& reply, const std::string& again) {
    expect_prompt(prompt);
    answer(reply);
    seen.line("");
    seen.line("Redo from start");
    seen.write(again);
  }
  void take(const Step& step) {
    expect_prompt(step.prompt);
    answer(step.reply);
    step.then(seen);
  }
  // Stops at the first screen that differs, rather than wait at every one after it.
  void go_through(const Subject& subject) {
    for (const Step& step : steps_of(subject)) {
      take(step);
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The end after a key wait: the key's new line, then the end.
  int end_after_key_wait() {
    pane.press_key_at_key_wait();
    seen.new_line();
    return pane.wait_for_end();
  }

  ProgramPane pane;
  Transcript seen;
};

// Only the subject list of the run before is there, as it was.
void expect_nothing_written(const TempDir& work) {
  EXPECT_EQ(work.read("VOTE"), test::old_subject_list);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(work.path)) ++files;
  EXPECT_EQ(files, 1) << "no vote file is written";
}

TEST(ProgramInTerminal, TypicalRunScreenByScreen) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  Session run(work);
  run.go_through(typical);
  EXPECT_EQ(run.pane.wait_for_end(), 0);
  run.pane.expect_screen(test::typical_final_screen, {{0, 23}}, "at the end,");
  test::expect_typical_files(work);
}

// The line-drawing set that another program left in use, as G0 or as G1
// shifted in, changes nothing: the dialogue shows in its own letters.
TEST(ProgramInTerminal, LineDrawingSetLeftOnChangesNothing) {
  for (const char* left_on : {"\033(0", "\033)0\016"}) {
    SCOPED_TRACE(test::hex(left_on));
    TempDir work;
    work.write("VOTE", test::old_subject_list);
    Session run(work, "", {.left_on = left_on});
    run.go_through(typical);
    EXPECT_EQ(run.pane.wait_for_end(), 0);
    run.pane.expect_screen(test::typical_final_screen, {{0, 23}}, "at the end,");
    test::expect_typical_files(work);
  }
}

TEST(ProgramInTerminal, TenQuestionLinesAndFifteenAnswersScrollAboveTheKeyLine) {
  TempDir work;
  Subject subject{"Many", "15", " 15 ", {}, {}, "15"};
  for (int i = 1; i <= 10; ++i) subject.questions.push_back("question line " + std::to_string(i));
  for (int i = 1; i <= 15; ++i) subject.answers.push_back("answer " + std::to_string(i));
  Session run(work);
  // Every screen is compared as it comes: from the tenth question line on, the
  // rows scroll up and row 25 stays blank. No eleventh question line is asked.
  run.go_through(subject);
  EXPECT_EQ(run.pane.wait_for_end(), 0);
  run.pane.expect_screen(run.seen, "at the end,");
  std::vector<std::string> last_rows = run.pane.tmux().rows();
  // 44 rows were written: the screen shows the last 24 above the key line.
  EXPECT_EQ(last_rows[0], "? question line 8");
  EXPECT_EQ(last_rows[2], "? question line 10");
  EXPECT_EQ(last_rows[3], "");
  EXPECT_EQ(last_rows[4], "Now enter the  15  answers");
  EXPECT_EQ(last_rows[6], "# 1 ? answer 1");
  EXPECT_EQ(last_rows[20], "# 15 ? answer 15");
  EXPECT_EQ(last_rows[22], "Number of the Vote File? 15");
  EXPECT_EQ(last_rows[24], "");

  std::string p_file = " 10 \r\n 15 \r\n";
  for (const std::string& line : subject.questions) p_file += line + "\r\n";
  for (const std::string& answer : subject.answers) p_file += answer + "\r\n";
  EXPECT_EQ(work.read("VOTE.P15"), p_file);
  EXPECT_EQ(work.read("VOTE.S15"), test::input_lines(std::vector<std::string>(15, " 0 ")));
  EXPECT_EQ(work.read("VOTE.U15"), "");
  EXPECT_TRUE(work.exists("VOTE.U15"));
  EXPECT_EQ(work.read("VOTE"), "[15] - Many\r\n");
}

TEST(ProgramInTerminal, LineWithACommaIsAskedAgain) {
  TempDir work;
  const std::vector<Step> steps = steps_of({"\"a,b\"", "1", " 1 ", {"abc", ""}, {"x"}, "1"});
  Session run(work);
  run.refused("topic", "a,b", "TOPIC: ? ");
  run.take(steps[0]);
  run.take(steps[1]);
  run.refused("question line 1", "abc,def", "? ");
  for (std::size_t i = 2; i < steps.size(); ++i) run.take(steps[i]);
  EXPECT_EQ(run.pane.wait_for_end(), 0);
  run.pane.expect_screen(run.seen, "at the end,");
  const std::vector<std::string> rows = run.pane.tmux().rows();
  // 28 rows were written: the first four have scrolled away.
  EXPECT_EQ(rows[2], "TOPIC: ? a,b");
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], "Redo from start");
  EXPECT_EQ(rows[5], "TOPIC: ? \"a,b\"");
  EXPECT_EQ(rows[12], "? abc,def");
  EXPECT_EQ(rows[14], "Redo from start");
  EXPECT_EQ(rows[15], "? abc");
  EXPECT_EQ(work.read("VOTE"), "[1] - a,b\r\n");
  EXPECT_EQ(work.read("VOTE.P1"), " 1 \r\n 1 \r\nabc\r\nx\r\n");
}

// A count of 16 would need a 16th answer slot: a new line, "Redo from start",
// a new line and the prompt again.
TEST(ProgramInTerminal, CountAboveFifteenIsAskedAgain) {
  TempDir work;
  const std::vector<Step> steps = steps_of({"T", "1", " 1 ", {""}, {"only"}, "9"});
  Session run(work);
  run.take(steps[0]);
  run.refused("count", "16", "Number of Answers: ");
  for (std::size_t i = 1; i < steps.size(); ++i) run.take(steps[i]);
  EXPECT_EQ(run.pane.wait_for_end(), 0);
  run.pane.expect_screen(run.seen, "at the end,");
  const std::vector<std::string> rows = run.pane.tmux().rows();
  EXPECT_EQ(rows[7], "Number of Answers: 16");
  EXPECT_EQ(rows[8], "");
  EXPECT_EQ(rows[9], "Redo from start");
  EXPECT_EQ(rows[10], "Number of Answers: 1");
  EXPECT_EQ(work.read("VOTE.S9"), " 0 \r\n");
  EXPECT_EQ(work.read("VOTE.P9"), " 0 \r\n 1 \r\nonly\r\n");
}

// Ctrl-C at each kind of prompt: "*Break*" right after the typed text, the key
// wait on the next row, exit status 130, and no file written or changed.
TEST(ProgramInTerminal, BreakAtEveryKindOfPrompt) {
  struct Case {
    std::string prompt;
    std::string typed;
  } cases[] = {
      {"topic", "Best piz"}, {"count", "2"},      {"question line 2", "do you"},
      {"answer 1", "Chee"},  {"identifier", "7"},
  };
  const std::vector<Step> steps = steps_of(typical);
  for (const Case& c : cases) {
    SCOPED_TRACE("Ctrl-C at the " + c.prompt + " prompt");
    TempDir work;
    work.write("VOTE", test::old_subject_list);
    Session run(work);
    std::size_t at = 0;
    while (steps[at].prompt != c.prompt) run.take(steps[at++]);
    run.expect_prompt(c.prompt);
    run.pane.type(c.typed);
    run.seen.write(c.typed);
    run.pane.expect_screen(run.seen, "typed,");
    run.pane.press("C-c");
    run.seen.line("*Break*");
    run.seen.write("Hit any key to return to system");
    run.pane.expect_screen(run.seen, "at the key wait,");
    EXPECT_EQ(run.end_after_key_wait(), 130);
    run.pane.expect_screen(run.seen, "at the end,");
    expect_nothing_written(work);
  }
}

TEST(ProgramInTerminal, IdentifierWithADotIsReportedAndWritesNothing) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  Session run(work);
  for (const Step& step : steps_of({"T", "0", " 0 ", {""}, {}, "7.1"})) run.take(step);
  run.seen.line("");
  run.seen.line("Bad file name in module TALLYGEN at address XXXX:XXXX");
  run.seen.line("");
  run.seen.write("Hit any key to return to system");
  run.pane.expect_screen(run.seen, "at the key wait,");
  EXPECT_EQ(run.end_after_key_wait(), 64);
  run.pane.expect_screen(run.seen, "at the end,");
  expect_nothing_written(work);
}

// A refused option is said on standard error before the terminal is touched:
// the screen keeps what it showed, the cursor just below the two lines.
TEST(ProgramInTerminal, RefusedOptionLeavesTheScreenAsItWas) {
  TempDir work;
  work.write("VOTE", test::old_subject_list);
  ProgramPane pane(work.path, {.arguments = {"--hlep"}});
  EXPECT_EQ(pane.wait_for_end(), 2);
  std::vector<std::string> screen(25, "");
  screen[0] = "tallygen: unrecognized option '--hlep'";
  screen[1] = "Try 'tallygen --help' for more information.";
  pane.expect_screen(screen, {{0, 2}}, "at the end,");
  expect_nothing_written(work);
}

// A UTF-8 locale that is not installed (as often over ssh) still names a UTF-8
// terminal: a typed e acute is one character on the screen, Backspace takes it
// whole, a U umlaut (its second byte a C1 control) shows as itself, and the
// files hold their code page 437 bytes.
TEST(ProgramInTerminal, UninstalledUtf8LocaleReadsAndShowsUtf8) {
  TempDir work;
  const std::vector<Step> steps =
      steps_of({"caf\u00e9", "1", " 1 ", {"Which", ""}, {"\u00dcber"}, "7"});
  Session run(work, "xx_YY.UTF-8");
  run.expect_prompt("topic");
  run.pane.type("caf\u00e9");
  run.seen.write("caf\u00e9");
  run.pane.expect_screen(run.seen, "typed,");
  run.pane.press("BSpace");
  run.seen.rows.back() = "TOPIC: ? caf";
  run.pane.expect_screen(run.seen, "after Backspace,");
  run.pane.type("\u00e9");
  run.seen.write("\u00e9");
  run.pane.expect_screen(run.seen, "typed again,");
  run.pane.press("Enter");
  run.seen.new_line();
  steps[0].then(run.seen);
  for (std::size_t i = 1; i < steps.size(); ++i) run.take(steps[i]);
  EXPECT_EQ(run.pane.wait_for_end(), 0);
  run.pane.expect_screen(run.seen, "at the end,");
  EXPECT_EQ(hex(work.read("VOTE")), hex("[7] - caf\x82\r\n"));
  EXPECT_EQ(hex(work.read("VOTE.P7")), hex(" 1 \r\n 1 \r\nWhich\r\n\x9A"
                                           "ber\r\n"));
}

// Ctrl-T shows the key line at once and hides it again; the text and the cursor
// stay. Rows that scroll while it is shown leave it in place, and it stays
// shown after the end.
TEST(ProgramInTerminal, KeyLineComesAndGoesWithCtrlT) {
  TempDir work;
  const Subject subject = {"Best pizza",    "3", " 3 ", {"one", "two", "three", ""},
                           {"a", "b", "c"}, "k"};
  const std::vector<Step> steps = steps_of(subject);
  Session run(work);
  run.expect_prompt("topic");
  run.pane.type("Best");
  run.seen.write("Best");
  run.pane.expect_screen(run.seen, "typed,");
  run.pane.press("C-t");
  run.seen.key_line = true;
  run.pane.expect_screen(run.seen, "key line on,");
  run.pane.type(" pizza");
  run.seen.write(" pizza");
  run.pane.press("Enter");
  run.seen.new_line();
  steps[0].then(run.seen);
  run.take(steps[1]);
  run.expect_prompt("question line 1");
  run.pane.press("C-t");
  run.seen.key_line = false;
  run.pane.expect_screen(run.seen, "key line off,");
  for (std::size_t i = 2; i < 7; ++i) run.take(steps[i]);
  run.expect_prompt("answer 2");
  run.pane.press("C-t");
  run.seen.key_line = true;
  run.pane.expect_screen(run.seen, "key line on again,");
  for (std::size_t i = 7; i < steps.size(); ++i) run.take(steps[i]);
  EXPECT_EQ(run.pane.wait_for_end(), 0);
  ASSERT_GT(run.seen.rows.size(), 24u) << "the rows scroll";
  run.pane.expect_screen(run.seen, "at the end,");
  EXPECT_EQ(run.pane.tmux().rows()[24], key_labels);
  EXPECT_EQ(work.read("VOTE"), "[k] - Best pizza\r\n");
  EXPECT_EQ(work.read("VOTE.PK"), " 3 \r\n 3 \r\none\r\ntwo\r\nthree\r\na\r\nb\r\nc\r\n");
}

TEST(ProgramInTerminal, SecondRunAppendsToTheSubjectListOfTheFirst) {
  TempDir work;
  {
    Session first(work);
    first.go_through(typical);
    EXPECT_EQ(first.pane.wait_for_end(), 0);
  }
  const std::string p7 = work.read("VOTE.P7");
  {
    Session second(work);
    second.go_through({"Second topic", "1", " 1 ", {"Yes or no", ""}, {"Yes"}, "8"});
    EXPECT_EQ(second.pane.wait_for_end(), 0);
    second.pane.expect_screen(second.seen, "at the end of the second run,");
  }
  EXPECT_EQ(work.read("VOTE"), "[7] - Best pizza\r\n[8] - Second topic\r\n");
  EXPECT_EQ(work.read("VOTE.P7"), p7);
  EXPECT_EQ(hex(p7), test::typical_p_file);
  EXPECT_EQ(work.read("VOTE.P8"), " 1 \r\n 1 \r\nYes or no\r\nYes\r\n");
  EXPECT_EQ(work.read("VOTE.S8"), " 0 \r\n");
  EXPECT_EQ(work.read("VOTE.U8"), "");
}

}  // namespace
}  // namespace tallygen
