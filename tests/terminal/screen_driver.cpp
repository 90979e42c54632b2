// Drives the screen for the terminal tests: clears it, prints lines, wraps a
// long one, scrolls, leaves a prompt open, then writes the model's rows and
// cursor to a file and waits until told to end.
//
//   screen_driver MODEL_FILE GO_FILE
//
// MODEL_FILE gets one line per screen row (UTF-8, trailing blanks cut), then a
// line "cursor ROW COLUMN". The driver ends, restoring the terminal, once
// GO_FILE exists.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/print.h"
#include "console/screen.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "support/layers.h"

namespace {

using namespace tallygen;

std::string utf8_row(int row) {
  std::string text;
  for (char c : screen::row_text(row)) {
    char bytes[4];
    text.append(bytes, platform::encode_utf8(
                           platform::cp437_to_unicode(static_cast<std::uint8_t>(c)), bytes));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void write_model(const std::string& path) {
  std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary);
    for (int row = 1; row <= screen::rows(); ++row) out << utf8_row(row) << '\n';
    out << "cursor " << screen::cursor_row() << ' ' << screen::cursor_column() << '\n';
  }
  std::rename(temporary.c_str(), path.c_str());
}

void draw() {
  clear_screen();
  screen::set_key_line(true);
  print_text_and_end("The first line of the driver.");
  print_text_and_end("Glyphs: \xC9\xCD\xBB \x80\x81\x82 \xB0\xB1\xB2 \xE1\xE3 end");
  std::string long_line;
  for (int i = 0; i < 200; ++i) long_line += static_cast<char>('a' + i % 26);
  print_text_and_end(long_line);
  print_text_and_continue("Now enter the ");
  print_number_and_continue(4);
  print_text_and_end(" answers");
  for (int i = 1; i <= 30; ++i) {
    print_text_and_continue("Row ");
    print_number_and_end(static_cast<float>(i));
  }
  print_text_and_continue(std::string(70, '-'));
  print_text_and_continue("fits in ten");  // 11 characters: starts a new row
  print_text_and_end("");
  print_text_and_continue(std::string(80, '='));  // fills a row exactly
  put_text("TOPIC: ");
  put_character('?');
  put_character(' ');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  console::start();
  draw();
  console::send();  // as before any wait
  write_model(argv[1]);
  while (::access(argv[2], F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  console::restore();
  return 0;
}
