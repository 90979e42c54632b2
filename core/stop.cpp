#include "core/stop.h"

#include <csignal>

#include "platform/ending.h"

namespace tallygen::core {
namespace {
struct State {
  int signal_while_ending = 0;
};
State stop;
}  // namespace

void request_break() { throw StopRequest{SIGINT}; }

// Whatever follows a stop signal, the program ends: from now on output that
// cannot go out at once is dropped.
void act_on_stop_signal(int signal) {
  platform::stop_waiting_for_output();
  if (!ending()) throw StopRequest{signal};
  if (signal != SIGINT) stop.signal_while_ending = signal;
}

void begin_running() {
  stop = State{};
  platform::set_ending(platform::Ending::none);
}
void begin_ending() {
  if (!ending()) platform::set_ending(platform::Ending::begun);
}
bool ending() { return platform::ending() != platform::Ending::none; }
int signal_while_ending() { return stop.signal_while_ending; }

}  // namespace tallygen::core
