// The answers to --help and --version.
#pragma once
#include "frame/command.h"

namespace tallygen::frame {

// Each writes its answer on standard output and gives the exit status: 0, or
// 1 with the reason on standard error when the answer cannot be written.
int answer_help(const Program& program);
int answer_version();

}  // namespace tallygen::frame
