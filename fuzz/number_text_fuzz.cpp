// Number text for any bit pattern of a finite single (each four bytes of the
// input are one): the text has 2 to 13 bytes; a sign character and the fixed
// form (digits with at most one point, no zero before it, no trailing zero
// after it) or the exponent form (one digit, the other digits after a point,
// "E", a sign and two digits), as the position of the last digit chooses; at
// most seven significant digits; and a value within half a unit of the seventh
// significant digit of the single, plus half a unit of the sixteenth (what the
// 16-digit step can add). Every comparison is exact, in decimal digits; the
// text must also be the one that the two rounding steps give.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/number/number_text.h"
#include "fuzz/check.h"
#include "support/layers.h"

namespace {

// An exact decimal: the integer `digits` (most significant first, no leading
// zero; empty for zero) times 10^exponent.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Multiplies a decimal integer (most significant digit first) by a small factor.
CHECKER void multiply(std::string& digits, unsigned factor) {
  unsigned carry = 0;
  for (std::size_t i = digits.size(); i-- > 0;) {
    unsigned product = static_cast<unsigned>(digits[i] - '0') * factor + carry;
    digits[i] = static_cast<char>('0' + product % 10);
    carry = product / 10;
  }
  while (carry > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
}

// The exact value of |x|: m * 2^q, written as m * 5^-q * 10^q when q < 0.
CHECKER Decimal exact_magnitude(std::uint32_t bits) {
  std::uint32_t biased = (bits >> 23) & 0xFF, fraction = bits & 0x7FFFFF;
  std::uint32_t m = biased ? fraction | 0x800000 : fraction;
  int q = (biased ? static_cast<int>(biased) : 1) - 150;
  Decimal value;
  if (m == 0) return value;
  value.digits = std::to_string(m);
  for (; q > 0; --q) multiply(value.digits, 2);
  for (; q < 0; ++q) {
    multiply(value.digits, 5);
    --value.exponent;
  }
  return value;
}

CHECKER int compare(const std::string& a, const std::string& b) {  // integers, no leading zeros
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

CHECKER std::string subtract(const std::string& a, const std::string& b) {  // a >= b
  std::string out = a;
  int borrow = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::size_t ai = out.size() - 1 - i;
    int d = out[ai] - '0' - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = d < 0;
    out[ai] = static_cast<char>('0' + (d + 10) % 10);
  }
  std::size_t lead = out.find_first_not_of('0');
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

CHECKER std::string add(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (std::size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
    int d = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) +
            (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    out.insert(out.begin(), static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  return out;
}

// The digits of a decimal scaled to 10^to (to <= its exponent).
CHECKER std::string at_exponent(const Decimal& d, int to) {
  return d.digits.empty() ? std::string() : d.digits + std::string(d.exponent - to, '0');
}

// The two rounding steps on exact digits: D and e with the rounded magnitude D * 10^e.
CHECKER Decimal rounded(const Decimal& x) {
  int k = static_cast<int>(x.digits.size()) + x.exponent;
  std::string padded = x.digits + std::string(17, '0');
  std::uint64_t s = std::stoull(padded.substr(0, 16));
  if (padded[16] >= '5') ++s;  // digit 17 decides floor(y + 1/2)
  if (s == 10'000'000'000'000'000ull) {
    s = 1'000'000'000'000'000ull;
    ++k;
  }
  std::uint64_t r = s / 1'000'000'000ull;
  if ((s / 100'000'000ull) % 10 >= 5) ++r;
  Decimal d;
  if (r == 10'000'000) {
    d.digits = "1";
    d.exponent = k;
    return d;
  }
  d.digits = std::to_string(r);
  d.exponent = k - 7;
  while (d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  return d;
}

// The text of a rounded magnitude, by the choice of form and the two bodies.
CHECKER std::string expected_body(const Decimal& d) {
  int n = static_cast<int>(d.digits.size()), e = d.exponent;
  if (e >= -7 && e <= 7 && n + e <= 7) {
    if (n + e <= 0) return "." + std::string(-(n + e), '0') + d.digits;
    if (e >= 0) return d.digits + std::string(e, '0');
    return d.digits.substr(0, n + e) + "." + d.digits.substr(n + e);
  }
  std::string body = d.digits.substr(0, 1);
  if (n > 1) body += "." + d.digits.substr(1);
  int p = e + n - 1;
  char exponent[8];
  std::snprintf(exponent, sizeof exponent, "E%c%02d", p >= 0 ? '+' : '-', p >= 0 ? p : -p);
  return body + exponent;
}

bool digits_only(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads a body of either form back into an exact decimal; false when it has neither shape.
CHECKER bool read_body(std::string_view body, Decimal& value, bool& exponent_form) {
  std::size_t e = body.find('E');
  exponent_form = e != std::string_view::npos;
  if (!exponent_form) {
    std::size_t point = body.find('.');
    std::string_view whole = body.substr(0, point);
    if (point == std::string_view::npos) {
      if (!digits_only(whole) || whole[0] == '0') return false;
      value = {std::string(whole), 0};
      return true;
    }
    std::string_view fraction = body.substr(point + 1);
    if (!whole.empty() && (!digits_only(whole) || whole[0] == '0')) return false;
    if (!digits_only(fraction) || fraction.back() == '0') return false;
    std::string all = std::string(whole) + std::string(fraction);
    value = {all.substr(all.find_first_not_of('0')), -static_cast<int>(fraction.size())};
    return true;
  }
  std::string_view mantissa = body.substr(0, e), power = body.substr(e + 1);
  if (power.size() != 3 || (power[0] != '+' && power[0] != '-') || !digits_only(power.substr(1)))
    return false;
  if (!digits_only(mantissa.substr(0, 1)) || mantissa[0] == '0') return false;
  std::string digits(mantissa.substr(0, 1));
  if (mantissa.size() > 1) {
    if (mantissa.size() < 3 || mantissa[1] != '.' || !digits_only(mantissa.substr(2)) ||
        mantissa.back() == '0')
      return false;
    digits += mantissa.substr(2);
  }
  int p = (power[1] - '0') * 10 + (power[2] - '0');
  if (power[0] == '-') p = -p;
  value = {digits, p - static_cast<int>(digits.size()) + 1};
  return true;
}

CHECKER void check(std::uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  tallygen::NumberText number = tallygen::number_text(x);
  std::string text(number.view());
  CHECK(text.size() >= 2 && text.size() <= 13);
  bool negative = bits >> 31;
  Decimal exact = exact_magnitude(bits);
  if (exact.digits.empty()) {  // +0 and -0
    CHECK(text == " 0");
    return;
  }
  CHECK(text[0] == (negative ? '-' : ' '));

  Decimal shown;
  bool exponent_form = false;
  CHECK(read_body(std::string_view(text).substr(1), shown, exponent_form));
  int n = static_cast<int>(shown.digits.size());
  CHECK(n >= 1 && n <= 7);
  CHECK(shown.digits.back() != '0' || !exponent_form);
  // Fixed form carries its trailing zeros as digits of D; strip them for the form rule.
  Decimal d = shown;
  while (d.digits.size() > 1 && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  int dn = static_cast<int>(d.digits.size()), e = d.exponent;
  bool fixed_wanted = e >= -7 && e <= 7 && dn + e <= 7;
  CHECK(fixed_wanted != exponent_form);

  // |shown - x| <= 5 * 10^(k-8) + 5 * 10^(k-17), all at one exponent.
  int k = static_cast<int>(exact.digits.size()) + exact.exponent;
  int low = std::min({exact.exponent, shown.exponent, k - 17});
  std::string a = at_exponent(shown, low), b = at_exponent(exact, low);
  std::string difference = compare(a, b) >= 0 ? subtract(a, b) : subtract(b, a);
  std::string limit =
      add("5" + std::string(k - 8 - low, '0'), "5" + std::string(k - 17 - low, '0'));
  CHECK(compare(difference, limit) <= 0);

  CHECK(text.substr(1) == expected_body(rounded(exact)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + 4 <= size; at += 4) {
    std::uint32_t bits;
    std::memcpy(&bits, data + at, 4);
    if (((bits >> 23) & 0xFF) == 0xFF) continue;  // infinities and NaNs never reach it
    check(bits);
  }
  return 0;
}
