// The command line, read as GNU tools read theirs: --help and --version are
// answered, the options of the program's commands and flags are taken (each
// may be shortened to a prefix that names no other), anything else is
// refused, and the other arguments are ignored (a menu program may pass a
// node number).
#pragma once
#include <optional>

#include "frame/command.h"

namespace tallygen::frame {

// The exit status of a refused option; no run-time error has this number.
inline constexpr int usage_error_status = 2;

// What a run that goes on does, and with what.
struct Reading {
  const Command* command = nullptr;
  Settings settings{};
};

// Whether any argument is an option (or "--"): the program without one runs
// the first command at once, without reading further.
inline bool has_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] != '\0') return true;
  return false;
}

// Answers --help or --version on standard output, or refuses an option on
// standard error, and gives the exit status: 0 when answered, 1 when the answer
// could not be written, usage_error_status when refused. Nothing when the
// program is to run what `reading` says.
std::optional<int> read_command_line(int argc, char** argv, const Program& program,
                                     Reading& reading);

}  // namespace tallygen::frame
