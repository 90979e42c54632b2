/*
 * Reads a double with strtod, from a copy because a view need not end in a null, and range-checks
 * doubles stored as singles.
 */
#include "console/numeric_value.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "frame/error.h"

// Placeholder until the exact conversion lands.

namespace tallygen {

double numeric_value(std::string_view text) {
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

float store_single(double value) {
  if (std::fabs(value) >= 3.4028235677973366e38) raise_error(6);
  return static_cast<float>(value);
}

}  // namespace tallygen
