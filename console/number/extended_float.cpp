#include "console/number/extended_float.h"

namespace tallygen::console::number {
namespace {

constexpr int double_fraction_bits = 52;
constexpr int double_exponent_bias = 1023;
constexpr int smallest_normal_exponent = -1022;
constexpr int denormal_quantum_exponent = -1074;  // the value of the lowest denormal bit

// `value` divided by 2^shift (shift >= 1), rounded to an integer, nearest, ties to even.
std::uint64_t shift_right_rounded(std::uint64_t value, int shift) {
  if (shift > 64) return 0;  // below one half
  const std::uint64_t kept = shift == 64 ? 0 : value >> shift;
  const std::uint64_t dropped = shift == 64 ? value : value & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (dropped > half || (dropped == half && (kept & 1) != 0)) return kept + 1;
  return kept;
}

}  // namespace

// 1. The value lies in [2^E, 2^(E+1)) with E = exponent + 63.
// 2. Normal (E >= -1022): keep 53 bits, dropping 11, rounded. A carry to 2^53
//    moves into the exponent field by itself, because the field is added to the
//    rounded significand (whose bit 52 is the hidden bit).
// 3. Denormal (E < -1022): count in units of 2^-1074, rounding once at that
//    position; the count is the bit pattern (a carry to 2^52 is the smallest normal).
std::uint64_t extended_to_double_bits(Extended x) {
  const int binary_exponent = x.exponent + 63;
  if (binary_exponent >= smallest_normal_exponent) {
    const std::uint64_t rounded = shift_right_rounded(x.significand, 63 - double_fraction_bits);
    const auto field = static_cast<std::uint64_t>(binary_exponent + double_exponent_bias - 1);
    return (field << double_fraction_bits) + rounded;
  }
  return shift_right_rounded(x.significand, denormal_quantum_exponent - x.exponent);
}

}  // namespace tallygen::console::number
