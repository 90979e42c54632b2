// Text values: counted strings of 8-bit bytes, 0 to 32767 long, any byte allowed.
// std::string compares its bytes as unsigned values, as text comparison must.
#pragma once
#include <string>
#include <string_view>

namespace tallygen::core {

using Text = std::string;

inline constexpr std::size_t max_text_length = 32767;

// Joins two texts; raises 5 "Illegal function call" beyond 32767 bytes and
// 14 "Out of string space" when memory runs out.
Text join(std::string_view left, std::string_view right);

}  // namespace tallygen::core
