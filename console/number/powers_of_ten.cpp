#include "console/number/powers_of_ten.h"

#include <cstddef>

// Both tables are worked out at compile time from exact integer powers of ten,
// each entry rounded once to 64 bits.

namespace tallygen::console::number {
namespace {

// An unsigned integer of up to 36 * 32 bits; 10^320 needs 1064 and twice it one more.
struct BigNumber {
  std::array<std::uint32_t, 36> limbs{};
  std::size_t size = 0;  // limbs in use; the top one is nonzero
};

constexpr void trim(BigNumber& x) {
  while (x.size > 0 && x.limbs[x.size - 1] == 0) --x.size;
}

constexpr BigNumber ten_to_the(int n) {
  BigNumber x;
  x.limbs[0] = 1;
  x.size = 1;
  for (int i = 0; i < n; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t k = 0; k < x.size; ++k) {
      const std::uint64_t t = std::uint64_t{x.limbs[k]} * 10 + carry;
      x.limbs[k] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) x.limbs[x.size++] = static_cast<std::uint32_t>(carry);
  }
  return x;
}

constexpr int bit_length(const BigNumber& x) {
  if (x.size == 0) return 0;
  return static_cast<int>(32 * (x.size - 1)) + (32 - std::countl_zero(x.limbs[x.size - 1]));
}

constexpr bool bit_at(const BigNumber& x, int position) {
  if (position < 0) return false;
  const auto limb = static_cast<std::size_t>(position / 32);
  return limb < x.size && ((x.limbs[limb] >> (position % 32)) & 1) != 0;
}

constexpr bool any_bit_below(const BigNumber& x, int position) {
  for (int p = 0; p < position; ++p)
    if (bit_at(x, p)) return true;
  return false;
}

constexpr BigNumber power_of_two(int n) {
  BigNumber x;
  x.size = static_cast<std::size_t>(n / 32 + 1);
  x.limbs[x.size - 1] = std::uint32_t{1} << (n % 32);
  return x;
}

constexpr void double_it(BigNumber& x) {
  std::uint32_t carry = 0;
  for (std::size_t k = 0; k < x.size; ++k) {
    const std::uint32_t next = x.limbs[k] >> 31;
    x.limbs[k] = (x.limbs[k] << 1) | carry;
    carry = next;
  }
  if (carry != 0) x.limbs[x.size++] = carry;
}

constexpr int compare(const BigNumber& a, const BigNumber& b) {
  if (a.size != b.size) return a.size < b.size ? -1 : 1;
  for (std::size_t k = a.size; k-- > 0;)
    if (a.limbs[k] != b.limbs[k]) return a.limbs[k] < b.limbs[k] ? -1 : 1;
  return 0;
}

// a -= b, for a >= b.
constexpr void subtract(BigNumber& a, const BigNumber& b) {
  std::uint32_t borrow = 0;
  for (std::size_t k = 0; k < a.size; ++k) {
    const std::uint64_t t = std::uint64_t{a.limbs[k]} - (k < b.size ? b.limbs[k] : 0) - borrow;
    a.limbs[k] = static_cast<std::uint32_t>(t);
    borrow = (t >> 32) != 0 ? 1 : 0;
  }
  trim(a);
}

// Rounds a 64-bit quotient or prefix up when the rest is above one half, or one
// half with the quotient odd; a carry out gives 2^63 and one more in the exponent.
constexpr Extended round_up_when(bool up, std::uint64_t significand, int exponent) {
  if (!up) return {significand, exponent};
  if (++significand == 0) return {std::uint64_t{1} << 63, exponent + 1};
  return {significand, exponent};
}

// 10^n: the top 64 bits of the exact integer, rounded on the bits below them.
constexpr Extended rounded_power(int n) {
  const BigNumber p = ten_to_the(n);
  const int length = bit_length(p);
  std::uint64_t top = 0;
  for (int i = 0; i < 64; ++i) top = (top << 1) | (bit_at(p, length - 1 - i) ? 1 : 0);
  const int round_position = length - 65;
  const bool half = bit_at(p, round_position);
  const bool above_half = half && any_bit_below(p, round_position);
  const bool up = above_half || (half && (top & 1) != 0);
  return round_up_when(up, top, length - 64);
}

// 10^-n for n >= 1: with 2^(L-1) < 10^n < 2^L, the quotient of 2^(L+63) by 10^n
// has exactly 64 bits. Long division, bit by bit: the remainder after the
// dividend's top L bits is 2^(L-1); each further step doubles it and takes 10^n
// off when it fits. Then the remainder decides the rounding (never a tie: 10^n
// has the factor 5).
constexpr Extended rounded_reciprocal(int n) {
  const BigNumber p = ten_to_the(n);
  const int length = bit_length(p);
  BigNumber remainder = power_of_two(length - 1);
  std::uint64_t quotient = 0;
  for (int i = 0; i < 64; ++i) {
    double_it(remainder);
    quotient <<= 1;
    if (compare(remainder, p) >= 0) {
      subtract(remainder, p);
      quotient |= 1;
    }
  }
  double_it(remainder);
  const int against_half = compare(remainder, p);
  const bool up = against_half > 0 || (against_half == 0 && (quotient & 1) != 0);
  return round_up_when(up, quotient, -(length + 63));
}

template <Extended (*entry)(int)>
constexpr std::array<Extended, power_table_size> make_table() {
  std::array<Extended, power_table_size> table{};
  for (int i = 0; i < power_table_size; ++i) table[i] = entry(power_table_exponent(i));
  return table;
}

}  // namespace

constexpr std::array<Extended, power_table_size> powers_of_ten = make_table<rounded_power>();
constexpr std::array<Extended, power_table_size> reciprocal_powers_of_ten =
    make_table<rounded_reciprocal>();

// Spot checks of the generator: 10 = 0xA * 2^-60 exactly; 10^-1 = 0xCCCC...CCCD * 2^-67.
static_assert(powers_of_ten[0] == Extended{0xA000000000000000, -60});
static_assert(reciprocal_powers_of_ten[0] == Extended{0xCCCCCCCCCCCCCCCD, -67});

}  // namespace tallygen::console::number
