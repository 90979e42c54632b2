// Print statements: each writes a run of items (texts and singles) to the
// screen or, for one statement, to the file chosen by select for print.
#pragma once
#include <cstdint>
#include <string_view>

namespace tallygen::console {

void print_text_and_continue(std::string_view text);
void print_text_and_end(std::string_view text);
void print_number_and_continue(float value);
void print_number_and_end(float value);

void clear_screen();
// Console output with no fit rule and no new line, never to a file.
void put_text(std::string_view text);
void put_character(std::uint8_t byte);
void new_line();

// The output operations of a file; the files layer hands its set in at select
// for print, and the end of the statement takes it back.
struct OutputOps {
  void (*write_byte)(std::uint8_t byte);
  void (*end_line)();
  int (*column)();  // bytes written on the current line
  int (*width)();   // the line width; 255 means no limit
  void (*end_statement)();
};

// The destination of the next print statement: a file's set, or nullptr for the screen.
void set_print_destination(const OutputOps* file);

}  // namespace tallygen::console
