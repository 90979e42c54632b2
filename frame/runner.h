// The runner: start-up, the end list, the break path, the error report, the
// key wait and the exit status, around the command the command line names.
#pragma once
#include "frame/command.h"

namespace tallygen::frame {

// Runs the whole program and returns its exit status: 0 after a normal end,
// the error number after a run-time error report, 130 after a break, 128 plus
// the signal's number after SIGTERM or SIGHUP, 1 after a start-up failure;
// or, before anything else, the status of an answered or refused option
// (frame/command_line.h). A report gives its own status (frame/command.h).
int program_entry(int argc, char** argv, const Program& program);

}  // namespace tallygen::frame
