// Waiting for a started program to sit in a blocking call, as a state rather
// than a time.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace tallygen::test {

// Waits until the program sits in one of `syscalls`; fails when it ends first
// or does not get there within the outer limit.
inline void wait_until_blocked(StartedProgram& program, const std::vector<long>& syscalls,
                               const std::string& what) {
  int seen = 0;  // twice in a row: not a call on its way out
  const bool blocked = wait_until([&] {
    if (program.ended()) return true;
    seen = blocked_in(program, syscalls) ? seen + 1 : 0;
    return seen >= 2;
  });
  ASSERT_FALSE(program.ended()) << "it ended with status " << program.status() << " before "
                                << what;
  ASSERT_TRUE(blocked) << "it did not get to " << what << " within " << outer_limit.count()
                       << " s (in system call " << program.blocked_syscall() << ")";
}

}  // namespace tallygen::test
