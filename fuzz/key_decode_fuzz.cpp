// The keyboard's decoding of terminal bytes into keys, on any bytes, key after
// key as the reader takes them from its buffer of one key's bytes (33: ESC with
// the longest sequence, so that a full buffer always holds a decided key): each
// key uses at least one byte and no more than are there, and is a character 0
// to 255 or a named key; a byte below 128 other than 0, ESC and 127 is itself;
// without UTF-8 a byte from 128 up is itself. When the bytes may still grow, a
// key is either held back (nothing used) or the same key that the finished
// bytes give, and a full buffer is never held back.
//
// Input: one byte of settings (bit 0: UTF-8 input), then the terminal's bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/check.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "support/layers.h"

namespace {
using namespace tallygen::platform;

constexpr std::size_t reader_buffer = 33;

bool valid_key(int key) {
  return (key >= 0 && key <= 255) || (key >= key_up && key <= key_not_in_code_page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  bool utf8 = data[0] & 1;
  set_utf8(utf8);
  const std::uint8_t* bytes = data + 1;
  std::size_t left = size - 1;
  while (left > 0) {
    std::size_t window = std::min(left, reader_buffer);
    std::size_t used = 0;
    int key = decode_key(bytes, window, true, used);
    CHECK(used >= 1 && used <= window);
    CHECK(valid_key(key));
    std::uint8_t first = bytes[0];
    if (first >= 1 && first < 128 && first != 27 && first != 127) CHECK(key == first && used == 1);
    if (first == 127) CHECK(key == 8 && used == 1);
    if (!utf8 && first >= 128) CHECK(key == first && used == 1);

    std::size_t held = 0;
    int early = decode_key(bytes, window, false, held);
    if (held != 0) CHECK(early == key && held == used);
    if (window == reader_buffer) CHECK(held != 0);
    bytes += used;
    left -= used;
  }
  std::size_t none = 1;
  decode_key(bytes, 0, true, none);
  CHECK(none == 0);
  return 0;
}
