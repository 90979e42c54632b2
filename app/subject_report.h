// The sysop's view of the vote directory: --list, --show and --check, each
// written to standard output and giving the exit status.
#pragma once
#include <string_view>

namespace tallygen::app {

// One line per listed subject: identifier, answers, votes, voters, state,
// topic, in columns (a header above them on a terminal). Always 0 once
// written; 1 when standard output takes nothing.
int list_subjects();

// The subject's topic, question lines and answers, each answer with its
// count, its share and a bar; then the totals. 1, with a message on standard
// error, when it is not listed or its files cannot be read.
int show_subject(std::string_view identifier);

// One line per finding, "FILE[:LINE]: message"; 1 when there is any, else 0
// (with `verbose`, one summary line in any case).
int check_directory(bool verbose);

// The bar of a count, for `columns` columns, scaled so that `largest` fills
// them: '#' for each whole column, or the block characters U+2588 (full) to
// U+258F (one eighth) when `blocks`.
std::string bar(double count, double largest, int columns, bool blocks);

}  // namespace tallygen::app
