// The powers of ten that scale a decimal significand: 10^n and 10^-n for
// n = 1 to 7, 8 to 56 in steps of 8, and 64 to 320 in steps of 64, each the
// correctly rounded value with a 64-bit significand.
#pragma once
#include <array>

#include "console/number/extended_float.h"

namespace tallygen::console::number {

inline constexpr int power_table_size = 19;

// The table index of 10^(digit * 8^place): place 0, 1 or 2, digit 1 to 7
// (1 to 5 in place 2).
constexpr int power_table_index(int place, int digit) { return place * 7 + digit - 1; }

// The power n held at a table index.
constexpr int power_table_exponent(int index) {
  int n = index % 7 + 1;
  for (int place = index / 7; place > 0; --place) n *= 8;
  return n;
}

extern const std::array<Extended, power_table_size> powers_of_ten;             // 10^n
extern const std::array<Extended, power_table_size> reciprocal_powers_of_ten;  // 10^-n

}  // namespace tallygen::console::number
