#include "console/console.h"

#include <string>

#include "console/screen.h"
#include "frame/frame.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tallygen::console {
namespace {

bool input_is_console = false;
bool output_is_console = false;
int redirected_column = 1;  // counted from 1, 8 bits
std::string pending;        // redirected bytes of the running operation
std::string* capture = nullptr;
bool ended = false;  // the terminal was handed back for good

void set_column(int column) { redirected_column = column & 0xFF; }

void redirected_byte(std::uint8_t byte) {
  switch (byte) {
    case 0: return;
    case 10:
    case 13:
      pending += "\r\n";
      set_column(1);
      return;
    case 11:
    case 12:
      pending.push_back(static_cast<char>(byte));
      set_column(1);
      return;
    case 9:
      pending.push_back('\t');
      set_column((((redirected_column - 1) & 0xFF) / 8 + 1) * 8 + 1);  // the next tab stop
      return;
    default: pending.push_back(static_cast<char>(byte)); set_column(redirected_column + 1);
  }
}

}  // namespace

void start(bool stdin_console, bool stdout_console) {
  set_redirection(stdin_console, stdout_console);
  ended = false;
  // With standard output redirected the screen shows on the terminal of
  // standard input, which may have been opened for reading only.
  int fd = stdout_console ? 1 : stdin_console ? platform::terminal::writable(0) : -1;
  platform::terminal::attach(fd, platform::locale_is_utf8());
  int columns = 80, rows = 25;
  platform::terminal::size(columns, rows);
  screen::init(columns, rows);
}

void restore() {
  suspend();
  ended = true;
}

void suspend() {
  flush();
  platform::terminal::restore();
}

void redraw() {
  if (ended) return;
  screen::redraw();
  flush();
}

bool stdin_is_console() { return input_is_console; }
bool stdout_is_console() { return output_is_console; }

void out_byte(std::uint8_t byte) {
  if (output_is_console)
    screen::put_character(byte);
  else
    redirected_byte(byte);
}

void out_text(std::string_view text) {
  for (char c : text) out_byte(static_cast<std::uint8_t>(c));
}

void out_new_line() {
  if (output_is_console)
    screen::new_line();
  else
    redirected_byte(13);
}

int out_used_columns() {
  // The redirected column is 8 bits wide, and so is what is computed from it.
  return output_is_console ? screen::cursor_column() - 1 : (redirected_column - 1) & 0xFF;
}

namespace {

// Sends the redirected bytes and the screen's; false when a signal stopped it.
bool send_gathered() {
  if (capture) {
    capture->append(pending);
    pending.clear();
  } else if (!pending.empty()) {
    std::string_view rest = pending;
    bool complete = platform::write_all(1, rest);
    pending.erase(0, pending.size() - rest.size());
    if (!complete) return false;
  }
  return screen::flush();
}

}  // namespace

// Output that a signal stopped is the signal's to act on; once the program is
// ending, what cannot go out at once is dropped, so the next try completes.
void flush() {
  while (!send_gathered()) check_signals();
}

void set_redirection(bool stdin_console, bool stdout_console) {
  input_is_console = stdin_console;
  output_is_console = stdout_console;
  redirected_column = 1;
  pending.clear();
}

void capture_redirected_output(std::string* sink) { capture = sink; }

}  // namespace tallygen::console
