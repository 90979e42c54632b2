// Number text for any bit pattern of a finite single: the text has 2 to 13
// bytes, the shape of the fixed or the exponent form, and a value within half
// a unit of its seventh significant digit (plus what the 16-digit step adds).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/number_text.h"

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool fixed_form(const std::string& body) {
  if (body == "0") return true;
  auto point = body.find('.');
  if (point == std::string::npos) return all_digits(body) && body[0] != '0';
  std::string whole = body.substr(0, point), fraction = body.substr(point + 1);
  if (!whole.empty() && (!all_digits(whole) || whole[0] == '0')) return false;
  return all_digits(fraction) && fraction.back() != '0';
}

bool exponent_form(const std::string& body) {
  auto e = body.find('E');
  if (e == std::string::npos || e + 4 != body.size()) return false;
  if (body[e + 1] != '+' && body[e + 1] != '-') return false;
  if (!all_digits(body.substr(e + 2))) return false;
  std::string mantissa = body.substr(0, e);
  if (mantissa.size() == 1) return all_digits(mantissa) && mantissa[0] != '0';
  return mantissa.size() >= 3 && mantissa[1] == '.' && mantissa[0] != '0' &&
         all_digits(mantissa.substr(0, 1)) && all_digits(mantissa.substr(2)) &&
         mantissa.back() != '0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t bits;
  std::memcpy(&bits, data, 4);
  float value;
  std::memcpy(&value, &bits, 4);
  if (!std::isfinite(value)) return 0;

  tallygen::NumberText text = tallygen::number_text(value);
  std::string all(text.view());
  if (all.size() < 2 || all.size() > 13) std::abort();
  if (all[0] != ' ' && all[0] != '-') std::abort();
  if ((all[0] == '-') != (value < 0)) std::abort();
  std::string body = all.substr(1);
  if (!fixed_form(body) && !exponent_form(body)) std::abort();

  std::string parsable = body[0] == '.' ? "0" + body : body;
  double shown = std::strtod(parsable.c_str(), nullptr);
  double exact = std::fabs(static_cast<double>(value));
  if (exact == 0) {
    if (shown != 0) std::abort();
    return 0;
  }
  // k with 10^(k-1) <= |x| < 10^k; the seventh digit's unit is 10^(k-7).
  int k = static_cast<int>(std::floor(std::log10(exact))) + 1;
  while (std::pow(10.0, k - 1) > exact) --k;
  while (std::pow(10.0, k) <= exact) ++k;
  double tolerance = 0.5 * std::pow(10.0, k - 7) + std::pow(10.0, k - 16);
  if (std::fabs(shown - exact) > tolerance * (1 + 1e-9)) std::abort();
  return 0;
}
