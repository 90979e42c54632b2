// The answers to --help and --version.
#pragma once
#include <string_view>

#include "frame/command.h"

namespace tallygen::frame {

// The runner's own options, after the program's.
enum class Answer { none, help, version };
struct RunnerOption {
  std::string_view name;
  std::string_view help;
  Answer answer;
};
inline constexpr RunnerOption runner_options[] = {
    {"help", "display this help and exit", Answer::help},
    {"version", "output version information and exit", Answer::version}};

// Each writes its answer on standard output and gives the exit status: 0, or
// 1 with the reason on standard error when the answer cannot be written.
int answer_help(const Program& program);
int answer_version();

}  // namespace tallygen::frame
