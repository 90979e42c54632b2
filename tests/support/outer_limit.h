// The tests' one time limit: a safety net for a wait on a state (a program
// that ends, a screen that shows a text, a call that a program sits in), so
// long that only a program that hangs reaches it, also on a loaded machine
// and under the sanitizers. No test passes or fails by how long a wait took.
#pragma once
#include <chrono>

namespace tallygen::test {

inline constexpr std::chrono::seconds outer_limit{120};

}  // namespace tallygen::test
