// Where a file's text ends: NUL bytes at its very end are no text (a power cut
// may leave the new length of an append with zeros for its data, and a file
// may end in a hole), however many there are. And where an append to it
// writes: at an end-of-text mark near that end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os_files.h"

namespace tallygen::files {

inline constexpr std::size_t text_window = 128;

struct TextEnd {
  long long end = 0;     // the offset just after the last text byte
  std::size_t have = 0;  // the last bytes of text held in the window
  platform::FileFailure failure = platform::FileFailure::none;  // a read that was refused
};

// The end of the text of a file of `size` bytes, with its last bytes (up to
// text_window, all of a shorter text) in `window`. A file with text in its
// last window takes one read; a NUL run is read backwards in large blocks,
// and a hole at the end is not read at all.
TextEnd find_text_end(int handle, long long size, std::uint8_t (&window)[text_window]);

struct AppendPoint {
  TextEnd text;
  long long position = 0;  // where the appended bytes go; all from there on is cut away
  std::size_t mark = 0;    // where in the window the 0x1A lies; text.have when none does
};

// Where the next line of a file of `size` bytes goes: at the first 0x1A among
// the last bytes of its text (the window, as find_text_end() leaves it), or
// at the end of its text when there is none.
AppendPoint find_append_point(int handle, long long size, std::uint8_t (&window)[text_window]);

}  // namespace tallygen::files
