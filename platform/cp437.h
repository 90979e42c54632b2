// Code page 437: the glyph of every screen byte as a Unicode character.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tallygen::platform {

// The Unicode code point shown for a screen byte (0 shows as a blank).
char32_t cp437_to_unicode(std::uint8_t byte);

// The screen byte 0x80 to 0xFF whose glyph is `code_point`, or -1 when there is
// none. Printable ASCII maps to itself; control glyphs are not typed characters.
int unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 bytes of a code point; returns how many (1 to 4).
std::size_t encode_utf8(char32_t code_point, char* out);

// Appends one screen byte as a terminal is to show it: ASCII as it is; in a
// UTF-8 terminal the byte's glyph; in any other a NUL as a blank and a
// control byte as '?', which would act on the terminal instead of showing.
void append_glyph(std::string& out, bool utf8, std::uint8_t byte);

}  // namespace tallygen::platform
