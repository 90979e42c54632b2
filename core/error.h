// Run-time errors: raised where a fault is found, caught only by the runner
// (and by the keyboard input statement while it scans a field).
#pragma once
#include <cstdint>
#include <string_view>

namespace tallygen::core {

// A run-time error in flight: its number (1 to 255) and the place that raised it.
struct RunError {
  int number;
  std::uint32_t place;  // shown as XXXX:XXXX in the report
};

// Raises run-time error `number`. The place is taken from the calling line of
// source, so the same call site gives the same address in every run.
[[noreturn]] void raise_error(int number, const char* file = __builtin_FILE(),
                              unsigned line = __builtin_LINE());

// The fixed message of an error number; "Unprintable error" for any number without one.
std::string_view error_message(int number);

// Folds a line of source into the 32-bit place of the report.
std::uint32_t place_of(std::string_view file, unsigned line);

}  // namespace tallygen::core
