// The program's end, one state that every layer asks: how far the end has
// come, and whether a stop signal hurries it.
#pragma once
#include <cstdint>

namespace tallygen::platform {

enum class Ending : std::uint8_t {
  none,           // the program runs: a stop signal stops it
  begun,          // the end list runs: a stop signal no longer stops the program
  terminal_back,  // the terminal is handed back for good: nothing is drawn any more
};
void set_ending(Ending ending);
Ending ending();

// From now on a write that cannot go on at once drops its rest instead of
// waiting: the program is ending because of a signal.
void stop_waiting_for_output();
// False once stop_waiting_for_output() was called.
bool output_may_wait();

}  // namespace tallygen::platform
