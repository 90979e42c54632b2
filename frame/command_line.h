// The command line, read as GNU tools read theirs: --help and --version are
// answered, any other option is refused, and the other arguments are ignored
// (a menu program may pass a node number).
#pragma once
#include <optional>

namespace tallygen::frame {

// The exit status of a refused option; no run-time error has this number.
inline constexpr int usage_error_status = 2;

// What a run that goes on does: the dialogue, or --repair.
enum class Command { dialogue, repair };

// Answers --help or --version on standard output, or refuses an option on
// standard error, and gives the exit status: 0 when answered, 1 when the answer
// could not be written, usage_error_status when refused. Nothing when the
// program is to run `command`.
std::optional<int> answer_command_line(int argc, char** argv, Command& command);

}  // namespace tallygen::frame
