// What --help says of the program's commands beside their options.
#pragma once
#include <string_view>

namespace tallygen::app {

// The adjacent literals join into one string, so each source line carries its own \n wherever the
// output is to break.
inline constexpr std::string_view help_summary =
    "Create one vote subject: ask for a topic, the number of answers, the\n"
    "question lines, the answers and a vote file identifier, then write\n"
    "VOTE.U<id>, VOTE.S<id> and VOTE.P<id> and append a line to VOTE in the\n"
    "current directory.\n";

// The doubled backslashes leave \r in the text shown, which printf then turns into carriage
// returns. The sample follows the order of run_dialogue's prompts: topic, answer count 1, one
// question line, a blank line that ends the question, one answer, identifier 7. The exit statuses
// repeat what the commands return, so a change there has to be made here too; 130 is 128 + 2, the
// number of SIGINT.
inline constexpr std::string_view help_after_options =
    "Arguments that do not begin with '-' are ignored, and so is everything\n"
    "after '--'.\n"
    "\n"
    "With standard input redirected, each answer ends with a carriage return:\n"
    "  printf 'Best pizza\\r1\\rWhich pizza\\r\\rCheese\\r7\\r' | tallygen\n"
    "\n"
    "Looking after the vote files of the current directory:\n"
    "  tallygen --list              what is listed, with its votes and state\n"
    "  tallygen --show 7            subject 7's answers, votes and shares\n"
    "  tallygen --check --verbose   what is wrong, as FILE:LINE: message\n"
    "  tallygen --repair            finish what an interrupted run left\n"
    "\n"
    "Exit status: 0 when the subject was written; the error's number after a\n"
    "run-time error (62: input past end of file); 130 after Ctrl-C; 128+n after\n"
    "signal n; 1 after a start-up failure, or when the answer to --help or\n"
    "--version cannot be written; 2 after a bad option; 3 when --no-replace\n"
    "kept a subject. --check and --repair: 0 when nothing is wrong, 1 when\n"
    "something is; --show: 1 when the subject is not listed or its files\n"
    "cannot be read.\n";

}  // namespace tallygen::app
