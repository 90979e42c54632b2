// The vote subject files: VOTE.U, VOTE.S and VOTE.P plus the identifier, and
// one line appended to the subject list VOTE.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>

#include "core/text.h"

namespace tallygen::app {

// What the dialogue gathers, as it holds it.
struct VoteSubject {
  core::Text topic;
  float answer_count = 0;
  std::array<core::Text, 11> question_lines;  // slots 1 to 10
  float question_counter = 0;                 // one more than the number of question lines
  std::array<core::Text, 16> answers;         // slots 1 to 15
  core::Text identifier;
};

// The slot a loop counter selects: the counter rounded to nearest, ties to even.
inline std::size_t slot(float counter) { return static_cast<std::size_t>(std::nearbyint(counter)); }

// The subject's three files and its line in the list; with `keep_existing`,
// none of the three may exist (else core::Refusal, and nothing is written).
void write_vote_subject_files(const VoteSubject& subject, bool keep_existing);

}  // namespace tallygen::app
