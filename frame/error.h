// Run-time errors: raised where a fault is found, caught only by the frame
// (and by the keyboard input statement while it scans a field).
#pragma once
#include <cstdint>
#include <source_location>
#include <string_view>

namespace tallygen {

// A run-time error in flight: its number (1 to 255) and the place that raised it.
struct RunError {
  int number;
  std::uint32_t place;  // shown as XXXX:XXXX in the report
};

// Raises run-time error `number`. The place is taken from the caller's source
// location, so the same call site gives the same address in every run.
[[noreturn]] void raise_error(int number,
                              std::source_location at = std::source_location::current());

// The fixed message of an error number; "Unprintable error" for any number without one.
std::string_view error_message(int number);

// Folds a source location into the 32-bit place of the report.
std::uint32_t place_of(const std::source_location& at);

}  // namespace tallygen
