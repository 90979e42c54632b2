// The unsigned 128-bit integer that exact products and quotients of 64-bit
// words are computed in.
#pragma once

namespace tallygen::console::number {

__extension__ typedef unsigned __int128 uint128;

}  // namespace tallygen::console::number
