// The dialogue's rows as the operator meets them between its prompts, for the
// transcripts of the terminal tests.
#pragma once
#include <string>

#include "support/layers.h"
#include "support/typical_run.h"
#include "terminal/program_pane.h"

namespace tallygen::test {

// The rows of the dialogue between its prompts, written into a transcript.
inline void show_instructions(Transcript& seen) {
  for (const std::string& row : instruction_rows) seen.line(row);
  seen.write("TOPIC: ? ");
}
inline void show_question_heading(Transcript& seen) {
  seen.line("");
  seen.line("Enter the question. (Return on a blank line quits) ");
  seen.line("");
  seen.line("");
  seen.line(question_ruler);
  seen.write("? ");
}
// `count_text` is the number text of the count with its blank after it.
inline void show_answer_heading(Transcript& seen, const std::string& count_text) {
  seen.line("");
  seen.line("Now enter the " + count_text + " answers");
  seen.line(answer_ruler);
}
inline void show_answer_prompt(Transcript& seen, int number) {
  seen.write("# " + std::to_string(number) + " ? ");
}
inline void show_identifier_prompt(Transcript& seen) {
  seen.line("");
  seen.write("Number of the Vote File? ");
}

}  // namespace tallygen::test
