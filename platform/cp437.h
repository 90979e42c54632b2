// Code page 437: the glyph of every screen byte as a Unicode character.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tallygen::platform {

// The Unicode code point shown for a screen byte (0 shows as a blank).
char32_t cp437_to_unicode(std::uint8_t byte);

// The screen byte 0x80 to 0xFF whose glyph is `code_point`, or -1 when there is
// none. Printable ASCII maps to itself; control glyphs are not typed characters.
int unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 bytes of a code point; returns how many (1 to 4).
std::size_t encode_utf8(char32_t code_point, char* out);

}  // namespace tallygen::platform
