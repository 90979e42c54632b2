// The numeric value of decimal text against an independent exact model of the
// same algorithm (support/numeric_value_model.h, which the fuzz target uses
// too) on random texts. No differences are allowed. The model also checks the
// tables of powers of ten entry by entry and the 64-bit arithmetic on its own.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "console/number/extended_float.h"
#include "console/number/numeric_value.h"
#include "console/number/powers_of_ten.h"
#include "core/error.h"
#include "support/layers.h"
#include "support/numeric_value_model.h"

namespace tallygen {
namespace {
using namespace test;

// ---- Exact values of the 64-bit forms ----

Exact exact_of(Extended x) { return {big_of(x.significand), x.exponent}; }

// The Extended form of a nonzero exact value, when it has at most 64 significant bits.
std::optional<Extended> as_extended(Exact x) {
  while (bit_length(x.mantissa) > 64 && !bit_at(x.mantissa, 0)) {
    x.mantissa = shifted_right(x.mantissa, 1);
    ++x.exponent;
  }
  if (x.mantissa.limbs.empty() || bit_length(x.mantissa) > 64) return std::nullopt;
  const int shift = 64 - bit_length(x.mantissa);
  return Extended{low_64(shifted_left(x.mantissa, shift)), x.exponent - shift};
}

// ---- Random texts ----

struct TextMaker {
  std::mt19937_64 random{20240611};

  int below(int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }

  char blank() { return " \t\n\r"[below(4)]; }

  void maybe_blanks(std::string& s, int percent) {
    while (chance(percent)) s += blank();
  }

  std::string digit_run(int length, int zero_percent) {
    std::string s;
    for (int i = 0; i < length; ++i)
      s += chance(zero_percent) ? '0' : static_cast<char>('0' + below(10));
    return s;
  }

  int length() {
    const int kind = below(100);
    if (kind < 60) return below(8);
    if (kind < 95) return below(25);
    return below(300);
  }

  std::string text() {
    std::string s;
    const int blank_percent = chance(70) ? 0 : 25;
    while (chance(20)) s += " \t\n"[below(3)];
    if (chance(40)) s += "+-"[below(2)];
    maybe_blanks(s, blank_percent);
    for (char c : digit_run(length(), chance(30) ? 60 : 5)) {
      s += c;
      maybe_blanks(s, blank_percent);
    }
    if (chance(50)) {
      s += '.';
      for (char c : digit_run(length(), chance(30) ? 80 : 5)) {
        s += c;
        maybe_blanks(s, blank_percent);
      }
      if (chance(3)) s += '.' + digit_run(3, 0);
    }
    if (chance(60)) {
      s += "EeDd"[below(4)];
      maybe_blanks(s, blank_percent);
      if (chance(60)) s += "+-"[below(2)];
      maybe_blanks(s, blank_percent);
      const int kind = below(100);
      const long long exponent =
          kind < 5 ? static_cast<long long>(random() % 10000000) : below(360);
      std::string written = kind < 8 ? std::string(static_cast<std::size_t>(below(4)), '0') : "";
      written += kind < 2 ? "" : std::to_string(exponent);
      for (char c : written) {
        s += c;
        maybe_blanks(s, blank_percent);
      }
    }
    if (chance(40)) s += "#!%&x,."[below(7)];
    if (chance(10)) s += digit_run(3, 0);
    // Keep to decimal numbers: an "&" first would start a radix number, but a
    // carriage return before it (no leading blank) leaves it a suffix.
    const std::size_t first = s.find_first_not_of(std::string(" \t\n", 3));
    if (first != std::string::npos && s[first] == '&') s.insert(first, 1, '\r');
    return s;
  }

  // Texts in and around the fast path: 1 to 17 digits (or next to 2^53), a
  // point among them or none, an exponent from -25 to 25 or none, a sign, a suffix.
  std::string fast_path_text() {
    const std::uint64_t near_limit =
        (std::uint64_t{1} << 53) - 3 + static_cast<std::uint64_t>(below(7));
    std::string s = chance(10) ? std::to_string(near_limit) : digit_run(1 + below(17), 10);
    if (chance(60))
      s.insert(static_cast<std::size_t>(below(static_cast<int>(s.size()) + 1)), 1, '.');
    if (chance(30)) s.insert(0, 1, '-');
    if (chance(40)) s += "Ee"[below(2)] + std::to_string(below(51) - 25);
    if (chance(20)) s += "#!%&x "[below(6)];
    return s;
  }
};

// ---- Tests ----

constexpr int cases = 300000;

TEST(NumericValueDifferential, RandomDecimalTextsMatchTheExactModel) {
  TextMaker maker;
  int checked_errors = 0;
  for (int i = 0; i < cases; ++i) {
    const std::string text = maker.text();
    const Outcome expected = model_numeric_value(text);
    ASSERT_EQ(outcome_of_numeric_value(text), expected) << "text [" << text << "]";
    checked_errors += expected.error != 0;
  }
  EXPECT_GT(checked_errors, 0);  // the texts reach the overflow and the suffix checks
}

// The model scales every text with the 64-bit significand: where a correctly
// rounded conversion (strtod) gives another double, a fast path that took the
// text would fail here. The texts must reach such places.
TEST(NumericValueDifferential, TextsAroundTheFastPathMatchTheExactModel) {
  TextMaker maker;
  int other_than_correctly_rounded = 0;
  for (int i = 0; i < cases; ++i) {
    const std::string text = maker.fast_path_text();
    const Outcome expected = model_numeric_value(text);
    ASSERT_EQ(outcome_of_numeric_value(text), expected) << "text [" << text << "]";
    other_than_correctly_rounded += expected.error == 0 && std::bit_cast<double>(expected.bits) !=
                                                               std::strtod(text.c_str(), nullptr);
  }
  EXPECT_GT(other_than_correctly_rounded, 0);
}

TEST(NumericValueDifferential, EveryPowerOfTenEntryIsTheCorrectlyRoundedPower) {
  for (int i = 0; i < power_table_size; ++i) {
    const int n = power_table_exponent(i);
    EXPECT_EQ(as_extended(model_power(n)), powers_of_ten[i]) << "10^" << n;
    EXPECT_EQ(as_extended(model_reciprocal(n)), reciprocal_powers_of_ten[i]) << "10^-" << n;
  }
}

TEST(NumericValueDifferential, TableIndexesCoverThePowersInOrder) {
  std::vector<int> powers;
  for (int i = 0; i < power_table_size; ++i) powers.push_back(power_table_exponent(i));
  EXPECT_EQ(powers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 32, 40, 48, 56, 64, 128, 192,
                                      256, 320}));
  EXPECT_EQ(power_table_index(2, 5), power_table_size - 1);
}

// Significands that make products land on or next to a tie: their low bits are
// chosen so that the 128-bit product's lower half is often exactly one half.
std::uint64_t significand_near_tie(std::mt19937_64& random) {
  const std::uint64_t top = std::uint64_t{1} << 63;
  switch (random() % 4) {
    case 0: return top | (random() >> 1);
    case 1: return top | ((random() >> 1) & ~std::uint64_t{0xFFFFFFFF}) | (random() % 4);
    case 2: return (top | (random() >> 1)) & ~std::uint64_t{0xFFFFFFFFFF};
    default: return top | (std::uint64_t{1} << (random() % 63)) | (random() % 2);
  }
}

TEST(NumericValueDifferential, ExtendedMultiplyRoundsLikeExactArithmetic) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    const Extended a{significand_near_tie(random), static_cast<int>(random() % 200) - 100};
    const Extended b{significand_near_tie(random), static_cast<int>(random() % 200) - 100};
    const Exact exact{product(big_of(a.significand), big_of(b.significand)),
                      a.exponent + b.exponent};
    ASSERT_EQ(as_extended(rounded(exact, 64)), extended_multiply(a, b))
        << std::hex << a.significand << " * " << b.significand;
  }
}

// The overflow limit, the smallest normal and the edges of the denormals.
constexpr Extended double_boundaries[] = {
    {0xFFFFFFFFFFFFF800, 960},   {0xFFFFFFFFFFFFF7FF, 960},   {0xFFFFFFFFFFFFF801, 960},
    {0x8000000000000000, 961},   {0xFFFFFFFFFFFFFFFF, 959},   {0xFFFFFFFFFFFFFBFF, 959},
    {0xFFFFFFFFFFFFFC00, 959},   {0x8000000000000000, -1085}, {0xFFFFFFFFFFFFFFFF, -1086},
    {0xFFFFFFFFFFFFF400, -1086}, {0xFFFFFFFFFFFFFC00, -1086}, {0x8000000000000000, -1137},
    {0x8000000000000000, -1138}, {0x8000000000000001, -1138}, {0xFFFFFFFFFFFFFFFF, -1139},
    {0x8000000000000000, -1139}, {0xC000000000000000, -1137}, {0x8000000000000000, -1200},
};

TEST(NumericValueDifferential, ExtendedToDoubleRoundsLikeExactArithmetic) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 100000 + static_cast<int>(std::size(double_boundaries)); ++i) {
    std::uint64_t significand = significand_near_tie(random);
    // Place the low bits of the significand at the double's rounding position.
    if (random() % 2 == 0)
      significand = (significand & ~std::uint64_t{0x7FF}) | 0x400 | (random() % 2);
    const int exponent = static_cast<int>(random() % 2300) - 1200;
    const Extended x = i < static_cast<int>(std::size(double_boundaries))
                           ? double_boundaries[i]
                           : Extended{significand, exponent};
    if (extended_reaches_double_limit(x)) {
      ASSERT_GE(compare(exact_of(x), largest_double), 0);
      continue;
    }
    ASSERT_LT(compare(exact_of(x), largest_double), 0);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(model_double(exact_of(x))), extended_to_double_bits(x))
        << std::hex << x.significand << std::dec << " * 2^" << x.exponent;
  }
}

}  // namespace
}  // namespace tallygen
