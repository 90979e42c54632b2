// Runs the runner in this process around a main procedure, as the program
// would with both standard handles redirected: standard input /dev/null,
// standard output captured.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "frame/runner.h"
#include "frame/testing.h"
#include "platform/testing.h"
#include "support/captured.h"

namespace tallygen::test {

struct FrameRunResult {
  int status;
  std::string output;
};

// The procedure the one command of the program below runs, as the dialogue.
inline void (*frame_procedure)() = nullptr;

inline constexpr frame::Command frame_commands[] = {
    {"", "", "", frame::Way::dialogue, [](const frame::Settings&) {
       frame_procedure();
       return 0;
     }}};

inline FrameRunResult run_frame(void (*procedure)()) {
  frame_procedure = procedure;
  frame::reset_end_list();
  const int saved_input = ::dup(0);
  const int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, 0);
  ::close(null);
  FrameRunResult result{};
  result.output = captured(1, [&] {
    const char* args[] = {"tallygen"};
    result.status = frame::program_entry(1, const_cast<char**>(args), {"", frame_commands, {}, ""});
  });
  platform::restore_signal_handlers();
  ::dup2(saved_input, 0);
  ::close(saved_input);
  frame::reset_end_list();
  return result;
}

}  // namespace tallygen::test
