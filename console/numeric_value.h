// Numeric value of text: reads the longest leading part of a text that forms a
// number (decimal, or &H / &O radix) and an optional type suffix.
#pragma once
#include <string_view>

namespace tallygen {

// Raises 6 "Overflow" for a magnitude at or above the largest finite double and
// 13 "Type mismatch" for a "%" or "&" suffix the number does not satisfy.
double numeric_value(std::string_view text);

// Stores a double into a single: nearest, ties to even; 6 "Overflow" from a
// magnitude of 2^128 - 2^103 up; denormals and signed zeros kept.
float store_single(double value);

}  // namespace tallygen
