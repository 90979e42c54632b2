#include "console/number/numeric_value.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#if defined(__FAST_MATH__)
#error "store_single needs IEEE rounding and denormals: build without -ffast-math"
#endif

#include "console/number/extended_float.h"
#include "console/number/powers_of_ten.h"
#include "core/error.h"
#include "platform/ascii.h"

// Numeric value of text.
//
// 1. Skip leading blanks (space, tab, line feed).
// 2. "&" starts a radix number; anything else is read as a decimal number.
// 3. The character right after the number may be a type suffix: "#", "!", or
//    "%" / "&", which the number must satisfy in 16-bit / 32-bit integer form.
// 4. Return the value; the rest of the text is ignored.
//
// Only the first 255 characters from where the number starts (after the
// leading blanks, or after the "&") are read; the number and its suffix end there.

namespace tallygen::console::number {
namespace {

using platform::ascii_upper;
using platform::is_ascii_digit;

constexpr std::size_t number_window = 255;
constexpr int end_of_text = -1;
constexpr int kept_digits = 18;
constexpr int exponent_ceiling = 32767;
constexpr int lowest_scale = -346;  // beyond these the result is zero or an overflow anyway
constexpr int highest_scale = 314;
constexpr int overflow_error = 6;
constexpr int type_mismatch_error = 13;

// Reads a text byte by byte; past its end it reads end_of_text.
struct Reader {
  const char* at;
  const char* end;

  int peek() const { return at < end ? static_cast<unsigned char>(*at) : end_of_text; }
  void skip() { ++at; }
};

Reader reader_of(std::string_view text) { return {text.data(), text.data() + text.size()}; }

bool is_leading_blank(int c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_blank(int c) { return is_leading_blank(c) || c == '\r'; }

// The integer ranges that a number, as written, fits; only the type suffix reads them.
struct IntegerForm {
  bool fits_16 = false;
  bool fits_32 = false;
};

IntegerForm form_of_integer(std::int64_t value) {
  return {value >= -32768 && value <= 32767, value >= -2147483648LL && value <= 2147483647LL};
}

void check_type_suffix(int suffix, IntegerForm form) {
  if (suffix == '%' && !form.fits_16) core::raise_error(type_mismatch_error);
  if (suffix == '&' && !form.fits_32) core::raise_error(type_mismatch_error);
}

// ---- Decimal numbers ----

struct DecimalNumber {
  bool negative = false;
  bool has_digit = false;
  bool has_point = false;
  bool has_exponent_letter = false;
  std::uint64_t significand = 0;  // the first 18 significant digits, as an integer
  int significant_digits = 0;     // all of them, the cut ones too
  // Digits before the point counted from the first significant one, or, when
  // that one comes after the point, minus the zeros between the point and it.
  int point_shift = 0;
  int exponent = 0;  // as written, saturated at 32767
};

// Blanks are ignored anywhere inside a decimal number.
int next_nonblank(Reader& reader) {
  while (is_blank(reader.peek())) reader.skip();
  return reader.peek();
}

void take_digit(DecimalNumber& number, int digit) {
  number.has_digit = true;
  if (number.significant_digits == 0 && digit == 0) {  // a leading zero
    if (number.has_point) --number.point_shift;
    return;
  }
  if (!number.has_point) ++number.point_shift;
  if (number.significant_digits < kept_digits)
    number.significand = number.significand * 10 + static_cast<std::uint64_t>(digit);
  ++number.significant_digits;  // at most 255
}

int with_exponent_digit(int exponent, int digit) {
  const int next = exponent * 10 + digit;
  return next > exponent_ceiling ? exponent_ceiling : next;
}

// After the exponent letter: an optional sign and digits, saturating at 32767.
int scan_exponent(Reader& reader) {
  int c = next_nonblank(reader);
  const bool negative = c == '-';
  if (c == '+' || c == '-') {
    reader.skip();
    c = next_nonblank(reader);
  }
  int exponent = 0;
  while (is_ascii_digit(c)) {
    exponent = with_exponent_digit(exponent, c - '0');
    reader.skip();
    c = next_nonblank(reader);
  }
  return negative ? -exponent : exponent;
}

// Sign, digits with at most one point, exponent; a second point ends the number.
// Leaves the reader on the first nonblank character after the number.
DecimalNumber scan_decimal(Reader& reader) {
  DecimalNumber number;
  int c = next_nonblank(reader);
  if (c == '+' || c == '-') {
    number.negative = c == '-';
    reader.skip();
    c = next_nonblank(reader);
  }
  while (is_ascii_digit(c) || (c == '.' && !number.has_point)) {
    if (c == '.')
      number.has_point = true;
    else
      take_digit(number, c - '0');
    reader.skip();
    c = next_nonblank(reader);
  }
  if (ascii_upper(c) == 'E' || ascii_upper(c) == 'D') {
    number.has_exponent_letter = true;
    reader.skip();
    number.exponent = scan_exponent(reader);
  }
  return number;
}

// ---- Plain decimal numbers: no blank inside ----
//
// Most texts hold no blank inside the number; these are read in one tight pass
// into the same DecimalNumber as scan_decimal gives. A pass that stops at a
// blank gives none: the number may go on after it, and scan_decimal reads it.

// Digits, at most one point; stops at the first other character.
void scan_plain_digits(Reader& reader, DecimalNumber& number) {
  for (; reader.at < reader.end; ++reader.at) {
    const unsigned digit = static_cast<unsigned char>(*reader.at) - unsigned{'0'};
    if (digit < 10)
      take_digit(number, static_cast<int>(digit));
    else if (*reader.at == '.' && !number.has_point)
      number.has_point = true;
    else
      break;
  }
}

// After the exponent letter: an optional sign and digits, as scan_exponent.
int scan_plain_exponent(Reader& reader) {
  const bool negative = reader.peek() == '-';
  if (reader.peek() == '+' || reader.peek() == '-') reader.skip();
  int exponent = 0;
  for (; is_ascii_digit(reader.peek()); reader.skip())
    exponent = with_exponent_digit(exponent, reader.peek() - '0');
  return negative ? -exponent : exponent;
}

// Leaves the reader on the character after the number.
std::optional<DecimalNumber> scan_plain_decimal(Reader& reader) {
  DecimalNumber number;
  if (reader.peek() == '+' || reader.peek() == '-') {
    number.negative = reader.peek() == '-';
    reader.skip();
  }
  scan_plain_digits(reader, number);
  if (ascii_upper(reader.peek()) == 'E' || ascii_upper(reader.peek()) == 'D') {
    number.has_exponent_letter = true;
    reader.skip();
    number.exponent = scan_plain_exponent(reader);
  }
  if (is_blank(reader.peek())) return std::nullopt;
  return number;
}

IntegerForm form_of_decimal(const DecimalNumber& number) {
  if (!number.has_digit || number.has_point || number.has_exponent_letter) return {};
  if (number.significant_digits > 10) return {};  // beyond 32 bits
  const auto magnitude = static_cast<std::int64_t>(number.significand);
  return form_of_integer(number.negative ? -magnitude : magnitude);
}

// 10^0 to 10^17, to pad a significand to 18 digits.
constexpr std::array<std::uint64_t, kept_digits> integer_powers_of_ten = [] {
  std::array<std::uint64_t, kept_digits> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// Multiplies by 10^e, |e| <= 346 split into octal digits d0 + 8 d1 + 64 d2,
// lowest digit first, each nonzero digit one rounded multiplication by a table entry.
Extended scale_by_power_of_ten(Extended x, int e) {
  const auto& table = e < 0 ? reciprocal_powers_of_ten : powers_of_ten;
  int magnitude = std::abs(e);
  for (int place = 0; place < 3; ++place, magnitude /= 8) {
    const int digit = magnitude % 8;
    if (digit != 0) x = extended_multiply(x, table[power_table_index(place, digit)]);
  }
  return x;
}

// ---- The fast path ----
//
// The magnitude digits * 10^e as one double operation, for the (digits, e)
// where it is provably the double that steps 2 to 6 of value_of_decimal give:
// 1. The digits are exact as a double: 1 to 2^53.
// 2. e = 0 to 22 with digits * 5^e <= 2^53: 10^e is exact as a double and so
//    is the product; the full algorithm's result, within 2^-61.99 of it
//    (below), rounds to it as well.
// 3. e = -3 to -1: digits / 10^-e is one correctly rounded division. The full
//    algorithm's 64-bit result is within a relative 2^-61.99 of the value (four
//    roundings at most: the 18-digit significand is exact, and |scale| <= 21
//    takes two table entries and two products). The value W / 10^k is no
//    midpoint between doubles, and a fraction with denominator 2^j * 5^k lies
//    at least a relative 2^-54 / 5^k from every one, more than 2^-61.99 for
//    k <= 3; so both round to the same double.
// Any other (digits, e) gives none: with more digits or other powers the
// full algorithm may round to the other neighbour.

constexpr std::uint64_t exact_double_limit = std::uint64_t{1} << 53;
constexpr int largest_exact_power = 22;
constexpr int deepest_fast_division = 3;

// 10^0 to 10^22, all exact as doubles.
constexpr std::array<double, largest_exact_power + 1> exact_powers_of_ten = [] {
  std::array<double, largest_exact_power + 1> powers{};
  double power = 1;
  for (double& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// 2^53 / 5^e, rounded down: the largest digits whose product with 10^e is exact.
constexpr std::array<std::uint64_t, largest_exact_power + 1> exact_product_limits = [] {
  std::array<std::uint64_t, largest_exact_power + 1> limits{};
  std::uint64_t power_of_five = 1;
  for (std::uint64_t& limit : limits) {
    limit = exact_double_limit / power_of_five;
    power_of_five *= 5;
  }
  return limits;
}();

// The magnitude of digits * 10^e (digits >= 1), when steps 1 to 3 give it.
// The digits, below 10^18, take the signed conversion: fewer instructions.
std::optional<double> fast_magnitude(std::uint64_t digits, int e) {
  const auto exact_digits = static_cast<double>(static_cast<std::int64_t>(digits));
  if (e == 0 && digits <= exact_double_limit) return exact_digits;
  if (e > 0 && e <= largest_exact_power && digits <= exact_product_limits[e])
    return exact_digits * exact_powers_of_ten[e];
  if (e < 0 && e >= -deepest_fast_division && digits <= exact_double_limit)
    return exact_digits / exact_powers_of_ten[-e];
  return std::nullopt;
}

double with_sign(double magnitude, bool negative) { return negative ? -magnitude : magnitude; }

// The fast magnitude of a number whose significant digits were all kept, with its sign.
std::optional<double> fast_value(const DecimalNumber& number) {
  if (number.significant_digits > kept_digits) return std::nullopt;
  const int e = number.exponent + number.point_shift - number.significant_digits;
  const std::optional<double> magnitude = fast_magnitude(number.significand, e);
  if (!magnitude) return std::nullopt;
  return with_sign(*magnitude, number.negative);
}

// Value of a decimal number:
// 1. No digit other than 0: +0, whatever the sign and the exponent.
//    Otherwise a value from the fast path, when it gives one (the same as 2 to 6).
// 2. The first 18 significant digits are the significand; the rest were cut.
// 3. Pad the significand to exactly 18 digits; the written number is
//    significand * 10^e, e = exponent - 18 + point shift, clamped to -346..314.
// 4. Scale by the tables of powers of ten with a 64-bit significand.
// 5. At or above the largest finite double: 6 "Overflow".
// 6. Round once to a double (denormal or zero when small) and give it the sign;
//    a negative number whose magnitude became zero gives -0.
double value_of_decimal(const DecimalNumber& number) {
  if (number.significant_digits == 0) return 0.0;
  if (const std::optional<double> fast = fast_value(number)) return *fast;
  const int kept =
      number.significant_digits < kept_digits ? number.significant_digits : kept_digits;
  const std::uint64_t significand = number.significand * integer_powers_of_ten[kept_digits - kept];
  int e = number.exponent - kept_digits + number.point_shift;
  e = e < lowest_scale ? lowest_scale : e > highest_scale ? highest_scale : e;
  const Extended magnitude = scale_by_power_of_ten(extended_from_integer(significand), e);
  if (extended_reaches_double_limit(magnitude)) core::raise_error(overflow_error);
  const std::uint64_t sign = number.negative ? std::uint64_t{1} << 63 : 0;
  return std::bit_cast<double>(extended_to_double_bits(magnitude) | sign);
}

// A plain number in one pass; any other again with blanks skipped.
double decimal_value(std::string_view window) {
  Reader reader = reader_of(window);
  std::optional<DecimalNumber> number = scan_plain_decimal(reader);
  if (!number) {
    reader = reader_of(window);
    number = scan_decimal(reader);
  }
  const int suffix = reader.peek();
  if (suffix == '%' || suffix == '&') check_type_suffix(suffix, form_of_decimal(*number));
  return value_of_decimal(*number);
}

// ---- Radix numbers ----
//
// 1. A radix letter: "H" hexadecimal, "O" octal; any other character is left
//    for what follows and the number is octal.
// 2. An optional sign, then digits of the radix into an unsigned 32-bit
//    accumulator; no blanks anywhere.
// 3. A "-" negates the accumulator as a 32-bit two's complement value.
// 4. An accumulator of 0 to 65535 without an "&" suffix reads as a signed
//    16-bit integer (its low 16 bits); otherwise as a signed 32-bit integer.
//
// Digits beyond 32 bits shift out at the top of the accumulator: the value is
// read from the low 32 bits as above, and the number is in neither integer form.

struct RadixNumber {
  bool negative = false;
  bool has_digit = false;
  bool overflowed = false;
  std::uint32_t digits = 0;  // the value of the digits (low 32 bits)
};

// The value of a digit in a radix of 2^bits, or -1 when `c` is none.
int radix_digit(int c, int bits) {
  if (c >= '0' && c <= '7') return c - '0';
  if (bits == 3) return -1;
  if (c == '8' || c == '9') return c - '0';
  const int letter = ascii_upper(c);
  return letter >= 'A' && letter <= 'F' ? letter - 'A' + 10 : -1;
}

RadixNumber scan_radix(Reader& reader) {
  RadixNumber number;
  int bits = 3;
  const int letter = ascii_upper(reader.peek());
  if (letter == 'H') bits = 4;
  if (letter == 'H' || letter == 'O') reader.skip();
  if (reader.peek() == '+' || reader.peek() == '-') {
    number.negative = reader.peek() == '-';
    reader.skip();
  }
  for (int digit; (digit = radix_digit(reader.peek(), bits)) >= 0; reader.skip()) {
    number.has_digit = true;
    if ((number.digits >> (32 - bits)) != 0) number.overflowed = true;
    number.digits = (number.digits << bits) | static_cast<std::uint32_t>(digit);
  }
  return number;
}

std::int64_t value_of_radix(const RadixNumber& number, int suffix) {
  const std::uint32_t accumulator = number.negative ? 0u - number.digits : number.digits;
  if (accumulator <= 0xFFFF && suffix != '&')
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(accumulator));
  return static_cast<std::int32_t>(accumulator);
}

// 32-bit form: digits below 2^31, or at most 2^31 with "-"; 16-bit form: that,
// and the value read lies from -32768 to 32767. Without digits: neither.
IntegerForm form_of_radix(const RadixNumber& number, std::int64_t value) {
  const std::uint32_t limit = number.negative ? 0x80000000u : 0x7FFFFFFFu;
  if (!number.has_digit || number.overflowed || number.digits > limit) return {};
  return {value >= -32768 && value <= 32767, true};
}

double radix_value(std::string_view window) {
  Reader reader = reader_of(window);
  const RadixNumber number = scan_radix(reader);
  const int suffix = reader.peek();
  const std::int64_t value = value_of_radix(number, suffix);
  check_type_suffix(suffix, form_of_radix(number, value));
  return static_cast<double>(value);
}

}  // namespace

double numeric_value(std::string_view text) {
  while (!text.empty() && is_leading_blank(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  if (!text.empty() && text.front() == '&') return radix_value(text.substr(1, number_window));
  return decimal_value(text.substr(0, number_window));
}

// The conversion to float rounds to nearest, ties to even, into denormals
// too, as the processor does in its default floating-point mode, which nothing
// in the program changes. A NaN cannot come from a text; it would be an
// invalid operation and raises "Overflow" as well.
float store_single(double value) {
  static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);
  constexpr double single_limit = 0x1p128 - 0x1p103;  // rounds beyond the largest single
  if (!(std::fabs(value) < single_limit)) core::raise_error(overflow_error);
  return static_cast<float>(value);
}

}  // namespace tallygen::console::number
