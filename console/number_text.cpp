#include "console/number_text.h"

#include <cstdio>

// Placeholder until the exact conversion lands: good for small whole numbers only.

namespace tallygen {

NumberText number_text(float value) {
  NumberText text{};
  long whole = static_cast<long>(value);
  int n = std::snprintf(text.bytes, sizeof text.bytes, whole < 0 ? "%ld" : " %ld", whole);
  text.size = static_cast<unsigned char>(n);
  return text;
}

}  // namespace tallygen
