// Number text: the one rule by which a single becomes characters. A sign
// character ("-" or a blank), then at most seven significant digits with no
// zero before the point and no trailing zeros, or an exponent form.
#pragma once
#include <string_view>

namespace tallygen {

struct NumberText {
  char bytes[13];
  unsigned char size;
  std::string_view view() const { return {bytes, size}; }
};

// Any finite single; no state, no failure, no allocation.
NumberText number_text(float value);

}  // namespace tallygen
