#include "core/stop.h"

#include <csignal>

#include "platform/process.h"

namespace tallygen::core {
namespace {
struct State {
  bool ending = false;
  int signal_while_ending = 0;
};
State stop;
}  // namespace

void request_break() { throw StopRequest{SIGINT}; }

// Whatever follows a stop signal, the program ends: from now on output that
// cannot go out at once is dropped.
void act_on_stop_signal(int signal) {
  platform::stop_waiting_for_output();
  if (!stop.ending) throw StopRequest{signal};
  if (signal != SIGINT) stop.signal_while_ending = signal;
}

void begin_running() { stop = State{}; }
void begin_ending() { stop.ending = true; }
bool ending() { return stop.ending; }
int signal_while_ending() { return stop.signal_while_ending; }

}  // namespace tallygen::core
