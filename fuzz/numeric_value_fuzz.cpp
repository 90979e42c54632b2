// The numeric value of any text: a double, or run-time error 6 or 13, nothing
// else. A decimal number gives exactly what the exact model of the differential
// test gives (tests/support/numeric_value_model.h); a radix number what its
// rules, worked out here, give. Storing the value into a single raises 6 only
// from the single's limit up.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/number/numeric_value.h"
#include "core/error.h"
#include "fuzz/check.h"
#include "support/layers.h"
#include "support/numeric_value_model.h"

namespace {
using namespace tallygen;

// A radix number, from the character after "&" (at most 255 characters, the
// radix letter among them): "H" hexadecimal, "O" or nothing octal, a sign,
// digits. The digits go into 32 bits (higher ones are lost and the number is
// then in no integer form); "-" negates the 32 bits. A value of 0 to 65535 with
// no "&" after it reads as 16 bits, signed; anything else as 32 bits, signed.
CHECKER test::Outcome radix_model(std::string_view after_ampersand) {
  std::string_view window = after_ampersand.substr(0, 255);
  std::size_t at = 0;
  auto next = [&] { return at < window.size() ? static_cast<unsigned char>(window[at]) : -1; };
  unsigned radix = 8;
  if (next() == 'H' || next() == 'h') {
    radix = 16;
    ++at;
  } else if (next() == 'O' || next() == 'o') {
    ++at;
  }
  bool negative = next() == '-';
  if (next() == '+' || next() == '-') ++at;
  unsigned long long digits = 0;  // exact while it fits; past 2^32 only "lost" counts
  bool any = false, lost = false;
  for (;; ++at) {
    int c = next();
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : 99;
    if (d >= static_cast<int>(radix)) break;
    any = true;
    digits = digits * radix + static_cast<unsigned>(d);
    if (digits >> 32) lost = true;
    digits &= 0xFFFFFFFFull;
  }
  int suffix = next();
  auto bits = static_cast<std::uint32_t>(negative ? 0x100000000ull - digits : digits);
  long long value = bits <= 0xFFFF && suffix != '&' ? static_cast<std::int16_t>(bits)
                                                    : static_cast<std::int32_t>(bits);
  bool fits_32 = any && !lost && digits <= (negative ? 0x80000000ull : 0x7FFFFFFFull);
  bool fits_16 = fits_32 && value >= -32768 && value <= 32767;
  if ((suffix == '%' && !fits_16) || (suffix == '&' && !fits_32)) return {13, 0};
  return {0, std::bit_cast<std::uint64_t>(static_cast<double>(value))};
}

CHECKER test::Outcome expected(const std::string& text) {
  std::size_t first = text.find_first_not_of(std::string(" \t\n", 3));
  if (first != std::string::npos && text[first] == '&')
    return radix_model(std::string_view(text).substr(first + 1));
  return test::model_numeric_value(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  test::Outcome got;
  double value = 0;
  try {
    value = numeric_value(text);
    got.bits = std::bit_cast<std::uint64_t>(value);
  } catch (const RunError& error) {
    CHECK(error.number == 6 || error.number == 13);
    got.error = error.number;
  } catch (...) {
    CHECK(!"an exception other than a run-time error");
  }
  test::Outcome want = expected(text);
  if (!(got == want)) {
    std::fprintf(stderr, "got error %d bits %016llx, want error %d bits %016llx\n", got.error,
                 static_cast<unsigned long long>(got.bits), want.error,
                 static_cast<unsigned long long>(want.bits));
    std::abort();
  }
  if (got.error != 0) return 0;
  CHECK(std::isfinite(value));

  // Into a single: 6 exactly from 2^128 - 2^103 up, else the nearest single.
  bool too_large = std::fabs(value) >= 0x1p128 - 0x1p103;
  try {
    float single = store_single(value);
    CHECK(!too_large);
    CHECK(std::isfinite(single));
    CHECK(std::signbit(single) == std::signbit(value));
  } catch (const RunError& error) {
    CHECK(error.number == 6 && too_large);
  }
  return 0;
}
