// A refusal: the run ends on purpose before it has written anything, as when
// a subject it must not replace exists. It travels up to the runner, which
// says the reason on standard error once the run has ended.
#pragma once
#include <string>

namespace tallygen::core {

// The exit status of a run refused because a file it must not replace
// exists; no run-time error has this number.
inline constexpr int file_exists_status = 3;

struct Refusal {
  std::string reason;  // "VOTE.S7 exists: nothing was written"
  int status;
};

}  // namespace tallygen::core
