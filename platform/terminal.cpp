#include "platform/terminal.h"

// Placeholder: the renderer lands with the screen work.

namespace tallygen::platform::terminal {

void attach(int, bool) {}
bool attached() { return false; }
void size(int& columns, int& rows) {
  columns = 80;
  rows = 25;
}
void begin_screen(int, int) {}
void put(int, int, const std::uint8_t*, std::size_t) {}
void scroll_up() {}
void clear_row(int) {}
void place_cursor(int, int) {}
void show_cursor(bool) {}
void hide_cursor() {}
void flush() {}
void restore() {}
void restore_emergency() {}

}  // namespace tallygen::platform::terminal
