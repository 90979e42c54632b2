#include "files/text_end.h"

#include <algorithm>

#include "files/opening.h"

namespace tallygen::files {
namespace {

using platform::FileResult;

constexpr std::size_t nul_block = 64 * 1024;
constexpr std::uint8_t end_of_text = 0x1A;

// Reads [start, end) into `bytes`; the count read, short only at the file's
// end. A refused read is kept in `result`.
std::size_t read_range(int handle, long long start, long long end, std::uint8_t* bytes,
                       TextEnd& result) {
  FileResult got = read_fully(handle, start, bytes, static_cast<std::size_t>(end - start));
  if (!got.ok()) {
    result.failure = got.failure;
    return 0;
  }
  return static_cast<std::size_t>(got.value);
}

// The offset after the last byte that is not NUL in [start, start + count).
long long after_last_text(long long start, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0 && bytes[count - 1] == 0) --count;
  return start + static_cast<long long>(count);
}

long long window_start(long long end) {
  return std::max(0LL, end - static_cast<long long>(text_window));
}

}  // namespace

// 1. The last window of the file is read: with a byte that is not NUL in it,
//    that is the end (the typical case: one read).
// 2. Otherwise the text ends before the last hole, if any, and before the NUL
//    bytes there: they are read backwards in blocks of 64 KiB.
// 3. The window is read again at the text's end when it lies elsewhere (NUL
//    bytes at the end).
TextEnd find_text_end(int handle, long long size, std::uint8_t (&window)[text_window]) {
  TextEnd result;
  long long start = window_start(size);
  std::size_t have = read_range(handle, start, size, window, result);
  long long end = after_last_text(start, window, have);
  if (result.failure != platform::FileFailure::none) return result;
  if (end == start && start > 0) {
    FileResult data = os().data_end(handle, start);
    end = data.ok() ? data.value : start;
    static std::uint8_t block[nul_block];
    while (end > 0) {
      const long long from = std::max(0LL, end - static_cast<long long>(nul_block));
      const std::size_t got = read_range(handle, from, end, block, result);
      if (result.failure != platform::FileFailure::none) return result;
      const long long text = after_last_text(from, block, got);
      if (text > from) {
        end = text;
        break;
      }
      end = from;
    }
  }
  if (window_start(end) != start) {
    start = window_start(end);
    have = read_range(handle, start, end, window, result);
  }
  result.end = end;
  result.have = std::min(have, static_cast<std::size_t>(end - start));
  return result;
}

AppendPoint find_append_point(int handle, long long size, std::uint8_t (&window)[text_window]) {
  AppendPoint point{.text = find_text_end(handle, size, window)};
  const std::size_t have = point.text.have;
  point.mark = static_cast<std::size_t>(std::find(window, window + have, end_of_text) - window);
  point.position = point.text.end - static_cast<long long>(have - point.mark);
  return point;
}

}  // namespace tallygen::files
