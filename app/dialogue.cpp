/*
 * Fills one VoteSubject from typed answers and hands it whole to write_vote_subject_files as the
 * last step. run_dialogue owns the subject and passes it by reference to the helpers, which store
 * each line into its slot. The answer count has to be asked before the answers, since it bounds
 * their loop; the file identifier comes last, just before the write.
 */
#include "app/dialogue.h"

#include "app/vote_files.h"
#include "console/input_statement.h"
#include "console/number/numeric_value.h"
#include "console/print.h"

namespace tallygen::app {
namespace {

constexpr std::string_view instructions[] = {
    "The file will create a Vote Subject File.  Max Question lines is",
    "10.  There can be no more then 76 characters, and each line must",
    "end with a return.  There can be no more then 15 possible answers",
    "No commas are allowed in the questions or answers.",
};
constexpr std::string_view question_ruler =
    "[---------------------------------------------------------------------------]";
constexpr std::string_view answer_ruler =
    "[-----------------------------------------------------------------------------]";

constexpr float most_question_lines = 10;
constexpr float answer_slots = 15;

// The answer count, asked again while it would make more answers than there are slots.
float ask_answer_count() {
  // The test is on the same single that is returned and that ask_answers counts up to: 15.5 passes
  // and gives answers 1 to 15, while 16 is asked again. Zero or a negative count passes too and
  // makes no answers.
  for (;;) {
    core::Text count_text = console::input_text("Number of Answers: ", console::no_question_mark);
    float count = console::number::store_single(console::number::numeric_value(count_text));
    if (count < answer_slots + 1) return count;
    console::ask_again();
  }
}

void ask_question_lines(VoteSubject& subject) {
  const float limit = most_question_lines;
  // The counter is a member, so its end value outlives the loop: two lines and a blank one leave
  // 3, ten full lines leave 11. The blank line is stored in its slot as well.
  for (subject.question_counter = 1; subject.question_counter <= limit;
       subject.question_counter += 1) {
    core::Text& line = subject.question_lines[slot(subject.question_counter)];
    line = console::input_text("", 0);
    if (line.empty()) return;
  }
}

void ask_answers(VoteSubject& subject) {
  const float limit = subject.answer_count;
  for (float counter = 1; counter <= limit; counter += 1) {
    console::print_text_and_continue("#");
    console::print_number_and_continue(counter);
    // A blank answer is stored like any other; unlike a blank question line, it does not end the
    // loop.
    subject.answers[slot(counter)] = console::input_text("", 0);
  }
}

}  // namespace

void run_dialogue(bool keep_existing) {
  VoteSubject subject;
  console::clear_screen();
  for (std::string_view line : instructions) console::print_text_and_end(line);
  console::print_text_and_end("");
  console::print_text_and_end("");
  subject.topic = console::input_text("TOPIC: ", 0);
  subject.answer_count = ask_answer_count();
  console::print_text_and_end("");
  console::print_text_and_end("Enter the question. (Return on a blank line quits) ");
  console::print_text_and_end("");
  console::print_text_and_end("");
  console::print_text_and_end(question_ruler);
  ask_question_lines(subject);
  console::print_text_and_end("");
  console::print_text_and_continue("Now enter the ");
  console::print_number_and_continue(subject.answer_count);
  console::print_text_and_end(" answers");
  console::print_text_and_end(answer_ruler);
  ask_answers(subject);
  console::print_text_and_end("");
  subject.identifier = console::input_text("Number of the Vote File", 0);
  write_vote_subject_files(subject, keep_existing);
}

}  // namespace tallygen::app
