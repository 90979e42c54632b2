// A stop request: what SIGINT, SIGTERM, SIGHUP and the Ctrl-C key make of the
// program. It travels up as one exception to the runner, which alone decides
// what it means: SIGINT the break path, the others the end list.
#pragma once

namespace tallygen::core {

struct StopRequest {
  int signal;  // SIGINT for a break
};

// The Ctrl-C (or Ctrl-Break) key while a line is edited.
[[noreturn]] void request_break();

// A noted SIGINT, SIGTERM or SIGHUP. While the program runs it becomes a
// StopRequest; once the program is ending it only stops the waits for output,
// and SIGTERM or SIGHUP is kept for the exit status.
void act_on_stop_signal(int signal);

// The runner's part: the program runs (stop signals throw) or is ending, as
// the program's one end state says (platform/ending.h).
void begin_running();
void begin_ending();
bool ending();
// SIGTERM or SIGHUP that arrived while the program was ending (0: none).
int signal_while_ending();

}  // namespace tallygen::core
