// A console for running the frame alone: no terminal, no keyboard, the frame's
// texts written straight to standard output.
#pragma once
#include <unistd.h>

#include <string_view>

#include "frame/frame.h"

namespace tallygen::test {

inline void write_to_stdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(1, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

inline frame::FrameConsole frame_console_without_terminal() {
  return {
      .can_start = [] { return true; },
      .start = [] {},
      .restore = [] {},
      .restore_emergency = [] {},
      .suspend = [] {},
      .resume = [] {},
      .redraw = [] {},
      .both_handles_console = [] { return false; },
      .show_text = write_to_stdout,
      .show_new_line = [] { write_to_stdout("\r\n"); },
      .send = [] {},
      .discard_typeahead = [] {},
      .read_key = [] { return true; },
      .input_had_line_feeds_only = [] { return false; },
  };
}

}  // namespace tallygen::test
