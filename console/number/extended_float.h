// Binary floating point with a 64-bit significand, as the numeric value of
// text computes with: value = significand * 2^exponent. Every operation rounds
// to 64 significant bits, to nearest with ties to even. The exponent has no
// practical limit, so there are no intermediate overflows or denormals.
#pragma once
#include <bit>
#include <cstdint>

#include "console/number/uint128.h"

namespace tallygen::console::number {

// A nonzero value keeps bit 63 of its significand set.
struct Extended {
  std::uint64_t significand;
  int exponent;

  friend bool operator==(const Extended&, const Extended&) = default;
};

// The exact value of a nonzero integer (64 bits always suffice).
constexpr Extended extended_from_integer(std::uint64_t integer) {
  const int shift = std::countl_zero(integer);
  return {integer << shift, -shift};
}

// The product of two nonzero values, rounded to 64 bits, nearest, ties to even.
//   1. Multiply the significands exactly into 128 bits; with both top bits set
//      the product's top bit is bit 127 or bit 126.
//   2. Shift bit 126 up to 127 when needed, so the high half holds 64 bits.
//   3. Round on the low half: above one half, or one half and the high half odd,
//      adds one; a carry out of bit 63 gives 2^63 and one more in the exponent.
constexpr Extended extended_multiply(Extended a, Extended b) {
  uint128 product = static_cast<uint128>(a.significand) * b.significand;
  int exponent = a.exponent + b.exponent + 64;
  if ((product >> 127) == 0) {
    product <<= 1;
    exponent -= 1;
  }
  std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
  const std::uint64_t low = static_cast<std::uint64_t>(product);
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  if (low > half || (low == half && (high & 1) != 0)) {
    high += 1;
    if (high == 0) {
      high = half;
      exponent += 1;
    }
  }
  return {high, exponent};
}

// Whether a nonzero value is at or above the largest finite double,
// (2^53 - 1) * 2^971.
constexpr bool extended_reaches_double_limit(Extended x) {
  constexpr std::uint64_t limit_significand = ((std::uint64_t{1} << 53) - 1) << 11;
  constexpr int limit_exponent = 971 - 11;
  return x.exponent > limit_exponent ||
         (x.exponent == limit_exponent && x.significand >= limit_significand);
}

// The bit pattern of the double nearest to a nonzero value below the largest
// finite double, ties to even, denormal when small, +0 when it rounds away.
std::uint64_t extended_to_double_bits(Extended x);

}  // namespace tallygen::console::number
