#include "app/vote_files.h"

#include "console/print.h"
#include "files/files.h"

namespace tallygen::app {
namespace {

constexpr int vote_file = 4;

void open_vote_file(std::string_view name, std::uint16_t mode) {
  files::open_file(name, vote_file, files::no_record_length, mode);
}

void close_vote_file() {
  const int numbers[] = {vote_file};
  files::close_files(numbers);
}

void write_number_line(float value) {
  files::select_for_print(vote_file);
  console::print_number_and_end(value);
}

void write_text_line(std::string_view text) {
  files::select_for_print(vote_file);
  console::print_text_and_end(text);
}

}  // namespace

// The four files are written as one step that other runs in this directory
// take turns at, so that their lines never mix, and that leaves the subject
// either as it was or whole: the subject files take their names together with
// the list's line, as one commit at the list's close, once all three are on
// the disk. The list comes first among the step's files: where the directory
// cannot be locked, it is the step's lock.
void write_vote_subject_files(const VoteSubject& subject, bool keep_existing) {
  const core::Text u_file = core::join("VOTE.U", subject.identifier);
  const core::Text s_file = core::join("VOTE.S", subject.identifier);
  const core::Text p_file = core::join("VOTE.P", subject.identifier);
  const files::StepFile step[] = {{"VOTE", files::mode_append},
                                  {u_file, files::mode_output, keep_existing},
                                  {s_file, files::mode_output, keep_existing},
                                  {p_file, files::mode_output, keep_existing}};
  files::begin_write_step(step);

  open_vote_file(u_file, files::mode_output);
  close_vote_file();

  open_vote_file(s_file, files::mode_output);
  for (float counter = 1, limit = subject.answer_count; counter <= limit; counter += 1)
    write_number_line(0);
  close_vote_file();

  open_vote_file(p_file, files::mode_output);
  const float question_lines = subject.question_counter - 1;
  write_number_line(question_lines);
  write_number_line(subject.answer_count);
  for (float counter = 1; counter <= question_lines; counter += 1)
    write_text_line(subject.question_lines[slot(counter)]);
  for (float counter = 1, limit = subject.answer_count; counter <= limit; counter += 1)
    write_text_line(subject.answers[slot(counter)]);
  close_vote_file();

  open_vote_file("VOTE", files::mode_append);
  write_text_line(
      core::join(core::join(core::join("[", subject.identifier), "] - "), subject.topic));
  close_vote_file();
  files::end_write_step();
}

}  // namespace tallygen::app
