// The telnet filter of a caller's connection: the data bytes a run of the
// caller's bytes gives, one filter kept across them.
#include "console/telnet_input.h"

#include <gtest/gtest.h>

#include <string>

#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen::console {
namespace {

using namespace std::string_literals;
using test::hex;

// A fresh filter for each call, so a sequence left open at the end of one case cannot swallow
// bytes of the next; within a call it carries the state from byte to byte.
std::string filtered(const std::string& bytes) {
  TelnetFilter filter;
  std::string data;
  for (char byte : bytes) {
    // The cast makes '\xFF' 255 even where char is signed. The int result keeps a data byte 0xFF
    // (255) apart from a negative one, which means no data.
    const int got = telnet_data(filter, static_cast<std::uint8_t>(byte));
    EXPECT_LE(got, 255);
    // Zero counts as data: a NUL not after a CR must come through.
    if (got >= 0) data.push_back(static_cast<char>(got));
  }
  return data;
}

// A CR drops one NUL or LF after it, even across a command that gives no data; IP gives 0x03
// itself, so the NUL in "\r\xFF\xF4\0" stays.
TEST(TelnetFilter, TakesCommandsOutAndLeavesData) {
  struct Case {
    const char* name;
    // Texts holding a NUL need the s suffix: without it the string would end at the first one.
    std::string caller_sent, data;
  } cases[] = {
      {"plain bytes", "abc\x01\x7F\xF0\xFE"s, "abc\x01\x7F\xF0\xFE"s},
      {"IAC IAC", "a\xFF\xFFz"s, "a\xFFz"s},
      {"WILL, WONT, DO, DONT", "a\xFF\xFB\x01\xFF\xFC\x03\xFF\xFD\x18\xFF\xFE\x1Fz"s, "az"},
      {"negotiation of DO Ctrl-C's byte", "\xFF\xFD\x03"s, ""},
      {"an option byte 0xFF is no IAC", "\xFF\xFD\xFFZ"s, "Z"},
      {"commands of two bytes",
       "\xFF\xF1\xFF\xF2\xFF\xF3\xFF\xF5\xFF\xF6\xFF\xF7\xFF\xF8\xFF\xF9x"s, "x"},
      {"IP is a Ctrl-C", "ab\xFF\xF4z"s, "ab\x03z"s},
      {"subnegotiation", "\xFF\xFA\x18\x00XTERM\xFF\xF0Z"s, "Z"},
      {"IAC IAC and line ends inside a subnegotiation",
       "\xFF\xFA\x1F\x00\xFF\xFF\x00\x19\r\n\x03\xFF\xF0Z"s, "Z"},
      {"subnegotiation cut short by a command", "\xFF\xFA\x18x\xFF\xFD\x01Z"s, "Z"},
      {"subnegotiation cut short by IP", "\xFF\xFA\x18x\xFF\xF4Z"s, "\x03Z"s},
      {"CR NUL", "a\r\0b\r\0"s, "a\rb\r"},
      {"CR LF", "a\r\nb\r\n"s, "a\rb\r"},
      {"CR CR NUL", "\r\r\0"s, "\r\r"},
      {"NUL and LF not after a CR", "\0a\n\n"s, "\0a\n\n"s},
      {"CR NUL NUL: the second is typed", "\r\0\0"s, "\r\0"s},
      {"a command between CR and NUL", "\r\xFF\xF1\xFF\xFB\x01\0"s, "\r"},
      {"a subnegotiation between CR and LF", "\r\xFF\xFA\x18\x00x\xFF\xF0\n"s, "\r"},
      {"IP between CR and NUL", "\r\xFF\xF4\0"s, "\r\x03\0"s},
      {"IAC IAC after CR", "\r\xFF\xFF\0"s, "\r\xFF\0"s},
      {"a lone IAC at the end waits", "a\xFF"s, "a"},
      {"an unfinished subnegotiation at the end", "a\xFF\xFA\x18\x00xt"s, "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(filtered(c.caller_sent)), hex(c.data)) << c.name;
}

}  // namespace
}  // namespace tallygen::console
