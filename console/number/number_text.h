// Number text: the one rule by which a single becomes characters. A sign
// character ("-" or a blank), then at most seven significant digits with no
// zero before the point and no trailing zeros, or an exponent form.
#pragma once
#include <string_view>

namespace tallygen::console::number {

struct NumberText {
  // The text is 2 to 13 bytes. Three spare bytes make the struct too big to be
  // returned in registers, so it is built in place instead of being packed.
  char bytes[16];
  unsigned char size;
  std::string_view view() const { return {bytes, size}; }
};

// Any finite single; no state, no failure, no allocation. (An infinity or a
// NaN never reaches it; one would get some 2 to 13 byte text, harmlessly.)
NumberText number_text(float value);

}  // namespace tallygen::console::number
