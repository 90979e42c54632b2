// Number text of a single, computed exactly with integers.
//
// A finite single is m * 2^q with m < 2^24. Its text depends on the first 17
// significant decimal digits of that exact value: they are rounded half-up to
// sixteen digits, those sixteen half-up to seven (looking at the eighth digit
// only), and the seven digits are laid out in the fixed or the exponent form.
//
// 1. Zero (either sign) is " 0".
// 2. Split the bits into the sign, m and q; e2 = floor(log2 |x|).
// 3. Estimate the decimal size: k0 = floor(e2 * log10 2) + 1, so that
//    10^(k0-1) <= |x| < 10^(k0+1); the true k (10^(k-1) <= |x| < 10^k) is k0
//    or k0 + 1.
// 4. With t = 16 - k0, compute F = floor(2 * |x| * 10^t) exactly:
//    t >= 0: 2 * m * 5^t * 2^(q+t+1), a shift of a product of up to 164 bits;
//    t <  0: (m * 2^(q+1+t)) / 5^-t, a 128-bit integer division.
//    F < 2 * 10^17 always.
// 5. Sixteen digits. If F >= 2 * 10^16 then |x| >= 10^k0: k = k0 + 1 and
//    F becomes floor(F / 10), which is floor(2 * |x| * 10^(16-k)). Then
//    S = floor((F + 1) / 2) = floor(|x| * 10^(16-k) + 1/2), the value rounded
//    half-up to sixteen digits. If S reached 10^16, S = 10^15 and k += 1.
// 6. Seven digits. R = floor((S + 5 * 10^8) / 10^9): the first seven digits
//    of S plus one when its eighth digit is 5 or more. The rounded magnitude
//    is R * 10^(k-7); if R reached 10^7 it is 10^6 * 10^(k-6), so R = 10^6 and
//    k += 1. R now has exactly seven digits.
// 7. Trailing zeros. Write the seven digits of R and drop its z trailing
//    zeros: D is the first n = 7 - z digits, e = k - 7 + z, magnitude D * 10^e.
// 8. Fixed form when |e| <= 7 and n + e <= 7, else the exponent form with
//    p = e + n - 1; see write_fixed and write_exponent.
//
// Every step is an integer operation on exact values, so the text is right
// for every finite single; the exhaustive check compares all of them with a
// plain decimal computation.

#include "console/number/number_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "console/number/uint128.h"

namespace tallygen::console::number {
namespace {

// 5^t for t = 0 to 60 as three 64-bit words, lowest first (5^60 < 2^140).
struct PowerOfFive {
  std::uint64_t word[3];
};
constexpr int max_power_of_five = 60;

constexpr std::array<PowerOfFive, max_power_of_five + 1> powers_of_five = [] {
  std::array<PowerOfFive, max_power_of_five + 1> table{};
  PowerOfFive power{{1, 0, 0}};
  for (PowerOfFive& entry : table) {
    entry = power;
    std::uint64_t carry = 0;
    for (std::uint64_t& word : power.word) {
      uint128 product = static_cast<uint128>(word) * 5 + carry;
      word = static_cast<std::uint64_t>(product);
      carry = static_cast<std::uint64_t>(product >> 64);
    }
  }
  return table;
}();

constexpr std::uint64_t ten_to_15 = 1'000'000'000'000'000;
constexpr std::uint64_t ten_to_16 = 10 * ten_to_15;

// Step 3: floor(e2 * log10 2) for -149 <= e2 <= 128 (arithmetic shift floors).
constexpr int floor_log10_pow2(int e2) { return (e2 * 78913) >> 18; }

// Step 4: floor(2 * m * 2^q * 10^t), exactly; the result is below 2^58.
std::uint64_t twice_scaled(std::uint32_t m, int q, int t) {
  if (t < 0) {
    // q + 1 + t >= 8 here (|x| >= 10^16), and the numerator stays below 2^128.
    uint128 numerator = static_cast<uint128>(m) << (q + 1 + t);
    return static_cast<std::uint64_t>(numerator / powers_of_five[-t].word[0]);
  }
  const PowerOfFive& five = powers_of_five[t];
  int shift = q + t + 1;
  if (shift >= 0) return (m * five.word[0]) << shift;  // exact and small: 5^t < 2^58
  // m * 5^t as three words n2:n1:n0, then drop the low -shift bits (1 to 88).
  uint128 low = static_cast<uint128>(m) * five.word[0];
  uint128 middle = static_cast<uint128>(m) * five.word[1] + static_cast<std::uint64_t>(low >> 64);
  std::uint64_t n0 = static_cast<std::uint64_t>(low);
  std::uint64_t n1 = static_cast<std::uint64_t>(middle);
  std::uint64_t n2 = static_cast<std::uint64_t>(middle >> 64) + m * five.word[2];
  int drop = -shift;
  if (drop >= 64)
    return static_cast<std::uint64_t>(((static_cast<uint128>(n2) << 64) | n1) >> (drop - 64));
  return static_cast<std::uint64_t>(((static_cast<uint128>(n1) << 64) | n0) >> drop);
}

// Step 2: a non-zero magnitude as m * 2^q, m < 2^24.
struct Binary {
  std::uint32_t m;
  int q;
};

Binary decode(std::uint32_t magnitude_bits) {
  std::uint32_t biased = magnitude_bits >> 23;
  std::uint32_t m = magnitude_bits & 0x7FFFFF;
  if (biased == 0) return {m, -149};
  return {m | 0x800000, static_cast<int>(biased) - 150};
}

// A rounded magnitude as a decimal significand of a fixed number of digits and
// the size k of the value it gives: 10^(k-1) <= value < 10^k.
struct Decimal {
  std::uint64_t significand;
  int k;
};

// Steps 3 to 5: the magnitude rounded half-up to sixteen digits, S * 10^(k-16).
Decimal sixteen_digits(Binary x) {
  // Step 3.
  int e2 = std::bit_width(x.m) - 1 + x.q;
  int k = floor_log10_pow2(e2) + 1;
  // Step 4.
  std::uint64_t f = twice_scaled(x.m, x.q, 16 - k);
  // Step 5.
  if (f >= 2 * ten_to_16) {
    f /= 10;
    ++k;
  }
  std::uint64_t s = (f + 1) / 2;
  if (s == ten_to_16) {
    s = ten_to_15;
    ++k;
  }
  return {s, k};
}

// Step 6: sixteen digits rounded half-up to seven, R * 10^(k-7).
Decimal seven_digits(Decimal sixteen) {
  std::uint64_t r = (sixteen.significand + 500'000'000) / 1'000'000'000;
  int k = sixteen.k;
  if (r == 10'000'000) {
    r = 1'000'000;
    ++k;
  }
  return {r, k};
}

// The rounded magnitude: digits[0..n) (no trailing zero) times 10^e.
struct Rounded {
  char digits[7];
  int n;
  int e;
};

constexpr char two_digits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Step 7: the seven digits of R as characters, less their trailing zeros.
Rounded without_trailing_zeros(Decimal seven) {
  auto r = static_cast<std::uint32_t>(seven.significand);
  Rounded rounded;
  rounded.digits[0] = static_cast<char>('0' + r / 1'000'000);
  std::uint32_t rest = r % 1'000'000;
  std::memcpy(rounded.digits + 1, two_digits + 2 * (rest / 10'000), 2);
  std::memcpy(rounded.digits + 3, two_digits + 2 * (rest / 100 % 100), 2);
  std::memcpy(rounded.digits + 5, two_digits + 2 * (rest % 100), 2);
  int n = 7;
  while (rounded.digits[n - 1] == '0') --n;  // digits[0] is never '0'
  rounded.n = n;
  rounded.e = seven.k - n;
  return rounded;
}

// Steps 3 to 7: the digits of a non-zero magnitude.
Rounded decimal_digits(Binary x) { return without_trailing_zeros(seven_digits(sixteen_digits(x))); }

// Fixed form: ".000D", "D000" or "DD.DD"; never a zero before the point.
char* write_fixed(const char* digits, int n, int e, char* out) {
  int whole = n + e;  // digits in front of the point
  if (whole <= 0) {
    *out++ = '.';
    for (int i = 0; i < -whole; ++i) *out++ = '0';
    for (int i = 0; i < n; ++i) *out++ = digits[i];
  } else if (e >= 0) {
    for (int i = 0; i < n; ++i) *out++ = digits[i];
    for (int i = 0; i < e; ++i) *out++ = '0';
  } else {
    for (int i = 0; i < whole; ++i) *out++ = digits[i];
    *out++ = '.';
    for (int i = whole; i < n; ++i) *out++ = digits[i];
  }
  return out;
}

// Exponent form: "D.DDDDDDE+pp"; the exponent always has two digits.
char* write_exponent(const char* digits, int n, int e, char* out) {
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    for (int i = 1; i < n; ++i) *out++ = digits[i];
  }
  int p = e + n - 1;
  *out++ = 'E';
  *out++ = p < 0 ? '-' : '+';
  if (p < 0) p = -p;
  *out++ = static_cast<char>('0' + p / 10);
  *out++ = static_cast<char>('0' + p % 10);
  return out;
}

// Step 8: the fixed form when |e| <= 7 and n + e <= 7, else the exponent form.
char* write_layout(const Rounded& rounded, char* out) {
  const int n = rounded.n, e = rounded.e;
  if (e >= -7 && e <= 7 && n + e <= 7) return write_fixed(rounded.digits, n, e, out);
  return write_exponent(rounded.digits, n, e, out);
}

}  // namespace

// Step 1; then decode (step 2), digits (steps 3 to 7) and layout (step 8).
NumberText number_text(float value) {
  NumberText text{};
  auto bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t magnitude_bits = bits & 0x7FFFFFFF;
  if (magnitude_bits == 0) {
    text.bytes[0] = ' ';
    text.bytes[1] = '0';
    text.size = 2;
    return text;
  }
  text.bytes[0] = (bits >> 31) != 0 ? '-' : ' ';

  char* end = write_layout(decimal_digits(decode(magnitude_bits)), text.bytes + 1);
  text.size = static_cast<unsigned char>(end - text.bytes);
  return text;
}

}  // namespace tallygen::console::number
