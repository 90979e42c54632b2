// The modes a numbered file is opened in, as the open statement numbers them.
#pragma once
#include <cstdint>

namespace tallygen::files {

inline constexpr std::uint16_t mode_output = 2;
inline constexpr std::uint16_t mode_append = 8;

}  // namespace tallygen::files
