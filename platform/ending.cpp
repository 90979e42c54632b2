#include "platform/ending.h"

namespace tallygen::platform {
namespace {

struct State {
  Ending ending = Ending::none;
  bool hurried = false;  // a stop signal came: no output waits any more
};
State end;

}  // namespace

void set_ending(Ending ending) { end.ending = ending; }
Ending ending() { return end.ending; }

void stop_waiting_for_output() { end.hurried = true; }
bool output_may_wait() { return !end.hurried; }

}  // namespace tallygen::platform
