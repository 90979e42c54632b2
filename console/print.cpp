#include "console/print.h"

#include <cstring>

#include "console/console.h"
#include "console/number/number_text.h"
#include "console/screen.h"

namespace tallygen::console {
namespace {

struct State {
  const FileOutput* file_output = nullptr;  // the files layer's part, once it is handed in
};
State print;

// The screen's own set of output operations.
void screen_write_byte(std::uint8_t byte) { console::out_byte(byte); }
void screen_end_line() { console::out_line_end(); }
int screen_column() { return console::out_used_columns(); }
int screen_width() { return screen::columns(); }
void screen_end_statement() { console::end_operation(); }

constexpr OutputOps screen_set = {screen_write_byte, screen_end_line, screen_column, screen_width,
                                  screen_end_statement};

const OutputOps& destination() {
  return print.file_output && print.file_output->selected() ? print.file_output->ops : screen_set;
}

// Whether an item of `length` characters goes on a new line: when the line is
// not empty and the item does not fit the rest of it. A file's width of 255
// means no limit; the screen always has one, however wide it is.
bool needs_new_line(const OutputOps& out, std::size_t length) {
  int width = out.width();
  if (&out != &screen_set && width == 255) return false;
  int used = out.column();
  if (used == 0) return false;
  return length >= 256 || used > width || static_cast<std::size_t>(width - used) < length;
}

// Print one item:
//  1. the fit rule may start a new line first;
//  2. the characters, in order;
//  3. for an end operation a new line, and the statement ends: the next one
//     writes to the screen unless it selects a file again.
void print_item(std::string_view characters, bool end) {
  const OutputOps& out = destination();
  if (needs_new_line(out, characters.size())) out.end_line();
  for (char c : characters) out.write_byte(static_cast<std::uint8_t>(c));
  if (end) {
    out.end_line();
    out.end_statement();
  } else {
    console::end_operation();
  }
}

void print_number(float value, bool end) {
  number::NumberText text = number::number_text(value);
  char item[sizeof text.bytes + 1];
  std::memcpy(item, text.bytes, text.size);
  item[text.size] = ' ';  // a number is always followed by one blank
  print_item({item, text.size + 1u}, end);
}

}  // namespace

void print_text_and_continue(std::string_view text) { print_item(text, false); }
void print_text_and_end(std::string_view text) { print_item(text, true); }
void print_number_and_continue(float value) { print_number(value, false); }
void print_number_and_end(float value) { print_number(value, true); }

void clear_screen() {
  screen::clear();
  console::end_operation();
}

void put_text(std::string_view text) {
  console::out_text(text);
  console::end_operation();
}

void put_character(std::uint8_t byte) {
  console::out_byte(byte);
  console::end_operation();
}

void new_line() {
  console::out_line_end();
  console::end_operation();
}

void connect_file_output(const FileOutput* files) { print.file_output = files; }

void release_file_output() {
  if (print.file_output) print.file_output->deselect();
}

}  // namespace tallygen::console
