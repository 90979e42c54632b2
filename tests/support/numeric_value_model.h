// An exact model of the numeric value of decimal text, shared by the
// differential test and the fuzz target: the text is read by a different scan
// (blanks squeezed out first), and every rounding to 64 bits, the overflow test
// and the final rounding to double are worked out on exact big integers. Radix
// numbers are not modelled.
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "console/number/numeric_value.h"
#include "core/error.h"
#include "support/layers.h"

namespace tallygen::test {

// ---- Exact arithmetic ----

// An unsigned integer of any size: 32-bit limbs, lowest first, no zero limb on top.
struct Big {
  std::vector<std::uint32_t> limbs;
};

inline void normalize(Big& x) {
  while (!x.limbs.empty() && x.limbs.back() == 0) x.limbs.pop_back();
}

inline Big big_of(std::uint64_t value) {
  Big x{{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)}};
  normalize(x);
  return x;
}

inline Big product(const Big& a, const Big& b) {
  Big r{std::vector<std::uint32_t>(a.limbs.size() + b.limbs.size() + 1, 0)};
  for (std::size_t i = 0; i < a.limbs.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.limbs.size(); ++j) {
      const std::uint64_t t = std::uint64_t{a.limbs[i]} * b.limbs[j] + r.limbs[i + j] + carry;
      r.limbs[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    for (std::size_t k = i + b.limbs.size(); carry != 0; ++k) {
      const std::uint64_t t = std::uint64_t{r.limbs[k]} + carry;
      r.limbs[k] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  normalize(r);
  return r;
}

inline Big sum(const Big& a, const Big& b) {
  Big r{std::vector<std::uint32_t>(std::max(a.limbs.size(), b.limbs.size()) + 1, 0)};
  std::uint64_t carry = 0;
  for (std::size_t k = 0; k < r.limbs.size(); ++k) {
    const std::uint64_t t =
        carry + (k < a.limbs.size() ? a.limbs[k] : 0) + (k < b.limbs.size() ? b.limbs[k] : 0);
    r.limbs[k] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  normalize(r);
  return r;
}

inline int bit_length(const Big& x) {
  if (x.limbs.empty()) return 0;
  return 32 * static_cast<int>(x.limbs.size() - 1) + std::bit_width(x.limbs.back());
}

inline bool bit_at(const Big& x, int position) {
  const auto limb = static_cast<std::size_t>(position / 32);
  return position >= 0 && limb < x.limbs.size() && ((x.limbs[limb] >> (position % 32)) & 1) != 0;
}

inline bool any_bit_below(const Big& x, int position) {
  for (int p = 0; p < position; ++p)
    if (bit_at(x, p)) return true;
  return false;
}

inline Big power_of_two(int n) {
  Big x{std::vector<std::uint32_t>(static_cast<std::size_t>(n / 32 + 1), 0)};
  x.limbs.back() = std::uint32_t{1} << (n % 32);
  return x;
}

inline Big shifted_left(const Big& x, int n) { return product(x, power_of_two(n)); }

inline Big shifted_right(const Big& x, int n) {
  Big r;
  for (int p = n; p < bit_length(x); p += 32) {
    std::uint32_t limb = 0;
    for (int b = 0; b < 32; ++b) limb |= (bit_at(x, p + b) ? 1u : 0u) << b;
    r.limbs.push_back(limb);
  }
  normalize(r);
  return r;
}

inline int compare(const Big& a, const Big& b) {
  if (a.limbs.size() != b.limbs.size()) return a.limbs.size() < b.limbs.size() ? -1 : 1;
  for (std::size_t k = a.limbs.size(); k-- > 0;)
    if (a.limbs[k] != b.limbs[k]) return a.limbs[k] < b.limbs[k] ? -1 : 1;
  return 0;
}

inline std::uint64_t low_64(const Big& x) {
  std::uint64_t v = 0;
  for (std::size_t k = std::min<std::size_t>(x.limbs.size(), 2); k-- > 0;)
    v = (v << 32) | x.limbs[k];
  return v;
}

inline Big ten_to_the(int n) {
  Big x = big_of(1);
  for (int i = 0; i < n; ++i) x = product(x, big_of(10));
  return x;
}

// mantissa * 2^exponent.
struct Exact {
  Big mantissa;
  int exponent;
};

// mantissa / 2^drop (drop >= 1) rounded to an integer, nearest, ties to even.
inline Big shifted_right_rounded(const Big& mantissa, int drop) {
  Big kept = shifted_right(mantissa, drop);
  const bool half = bit_at(mantissa, drop - 1);
  const bool sticky = any_bit_below(mantissa, drop - 1);
  if (half && (sticky || bit_at(kept, 0))) kept = sum(kept, big_of(1));
  return kept;
}

// Rounds to `bits` significant bits, nearest, ties to even. The mantissa may
// come out as 2^bits after a carry; the value is what counts.
inline Exact rounded(const Exact& x, int bits) {
  const int drop = bit_length(x.mantissa) - bits;
  if (drop <= 0) return x;
  return {shifted_right_rounded(x.mantissa, drop), x.exponent + drop};
}

inline int compare(const Exact& a, const Exact& b) {
  const int common = std::min(a.exponent, b.exponent);
  return compare(shifted_left(a.mantissa, a.exponent - common),
                 shifted_left(b.mantissa, b.exponent - common));
}

// 10^n rounded to 64 bits.
inline Exact model_power(int n) { return rounded({ten_to_the(n), 0}, 64); }

// 10^-n rounded to 64 bits: the quotient q = floor(2^k / 10^n) with 66 bits is
// found bit by bit by trial multiplication; one more bit below it, set when
// anything remains, stands for the rest, and the 67 bits are rounded to 64.
inline Exact model_reciprocal(int n) {
  const Big p = ten_to_the(n);
  const int k = bit_length(p) + 65;
  const Big dividend = power_of_two(k);
  Big q;
  for (int bit = 66; bit-- > 0;) {
    Big trial = sum(q, power_of_two(bit));
    if (compare(product(trial, p), dividend) <= 0) q = trial;
  }
  const bool rest = compare(product(q, p), dividend) != 0;
  return rounded({sum(shifted_left(q, 1), big_of(rest ? 1 : 0)), -(k + 1)}, 64);
}

// The table entry 10^n or 10^-n (n = 1 to 7, 8 to 56, 64 to 320), made once.
inline const Exact& model_table_entry(bool reciprocal, int n) {
  static std::map<int, Exact> made[2];
  auto found = made[reciprocal].find(n);
  if (found == made[reciprocal].end())
    found = made[reciprocal].emplace(n, reciprocal ? model_reciprocal(n) : model_power(n)).first;
  return found->second;
}

inline const Exact largest_double{big_of((std::uint64_t{1} << 53) - 1), 971};

// The double nearest to an exact positive value: count it in units of its
// quantum, the larger of 2^(E-52) and 2^-1074 for a value in [2^E, 2^(E+1)),
// rounding the count once; the count times the quantum is a double.
inline double model_double(const Exact& x) {
  const int top = bit_length(x.mantissa) - 1 + x.exponent;
  const int quantum = std::max(top - 52, -1074);
  const Big count = x.exponent >= quantum ? shifted_left(x.mantissa, x.exponent - quantum)
                                          : shifted_right_rounded(x.mantissa, quantum - x.exponent);
  return std::ldexp(static_cast<double>(low_64(count)), quantum);
}

// ---- The model of the text scan ----

struct Outcome {
  int error = 0;
  std::uint64_t bits = 0;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "error " << o.error << " bits " << std::hex << o.bits << std::dec;
}

inline Outcome outcome_of_numeric_value(const std::string& text) {
  try {
    return {0, std::bit_cast<std::uint64_t>(numeric_value(text))};
  } catch (const RunError& e) {
    return {e.number, 0};
  }
}

inline bool model_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The decimal number of a text (radix numbers aside), modelled in a second way:
// the window, with every blank taken out, is parsed by position.
inline Outcome model_numeric_value(const std::string& text) {
  std::size_t start = text.find_first_not_of(std::string(" \t\n", 3));
  if (start == std::string::npos) start = text.size();
  std::string squeezed;
  for (char c : text.substr(start, 255))
    if (!model_blank(c)) squeezed += c;
  squeezed += '\0';  // an end mark that is no part of any number (a text byte 0 is none either)
  std::size_t at = 0;
  const bool negative = squeezed[at] == '-';
  if (squeezed[at] == '+' || squeezed[at] == '-') ++at;

  std::string digits;
  std::size_t digits_before_point = std::string::npos;
  for (;; ++at) {
    const char c = squeezed[at];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && digits_before_point == std::string::npos) {
      digits_before_point = digits.size();
    } else {
      break;
    }
  }
  const bool has_point = digits_before_point != std::string::npos;
  if (!has_point) digits_before_point = digits.size();

  long long exponent = 0;
  bool has_exponent_letter = false;
  const char letter = squeezed[at];
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    has_exponent_letter = true;
    ++at;
    const bool exponent_negative = squeezed[at] == '-';
    if (squeezed[at] == '+' || squeezed[at] == '-') ++at;
    std::string exponent_digits;
    while (squeezed[at] >= '0' && squeezed[at] <= '9') exponent_digits += squeezed[at++];
    exponent_digits.erase(0,
                          std::min(exponent_digits.find_first_not_of('0'), exponent_digits.size()));
    exponent = exponent_digits.size() > 5
                   ? 32767
                   : std::min(32767LL, exponent_digits.empty() ? 0 : std::stoll(exponent_digits));
    if (exponent_negative) exponent = -exponent;
  }

  const char suffix = squeezed[at];
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  if (suffix == '%' || suffix == '&') {
    bool fits = false;
    if (!digits.empty() && !has_point && !has_exponent_letter && digits.size() - first <= 10) {
      long long v = first == digits.size() ? 0 : std::stoll(digits.substr(first));
      if (negative) v = -v;
      fits = suffix == '%' ? v >= -32768 && v <= 32767 : v >= -2147483648LL && v <= 2147483647LL;
    }
    if (!fits) return {13, 0};
  }
  if (first == digits.size()) return {0, 0};

  std::string significant = digits.substr(first, 18);
  significant.resize(18, '0');
  const long long point =
      static_cast<long long>(digits_before_point) - static_cast<long long>(first);
  const long long e = std::clamp(exponent - 18 + point, -346LL, 314LL);

  const int magnitude = static_cast<int>(e < 0 ? -e : e);
  Exact x{big_of(std::stoull(significant)), 0};
  for (int step : {magnitude % 8, magnitude / 8 % 8 * 8, magnitude / 64 * 64}) {
    if (step == 0) continue;
    const Exact& power = model_table_entry(e < 0, step);
    x = rounded({product(x.mantissa, power.mantissa), x.exponent + power.exponent}, 64);
  }
  if (compare(x, largest_double) >= 0) return {6, 0};
  const double value = model_double(x);
  return {0, std::bit_cast<std::uint64_t>(negative ? -value : value)};
}

}  // namespace tallygen::test
