// Numeric value of text: reads the longest leading part of a text that forms a
// number (decimal, or &H / &O radix) and an optional type suffix.
#pragma once
#include <string_view>

namespace tallygen::console::number {

// Raises 6 "Overflow" for a magnitude at or above the largest finite double and
// 13 "Type mismatch" for a "%" or "&" suffix the number does not satisfy.
// At most 255 characters are read from where the number starts: after the
// leading blanks, or after the "&" of a radix number (its letter counts).
// Radix digits beyond 32 bits shift out of the 32-bit accumulator: the value
// is read from the low 32 bits, and the number is in no integer form.
double numeric_value(std::string_view text);

// Stores a double into a single: nearest, ties to even; 6 "Overflow" from a
// magnitude of 2^128 - 2^103 up; denormals and signed zeros kept.
float store_single(double value);

}  // namespace tallygen::console::number
