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

// The output operations of a destination: the screen's own set, or a file's.
struct OutputOps {
  void (*write_byte)(std::uint8_t byte);
  void (*end_line)();
  int (*column)();  // bytes written on the current line
  int (*width)();   // the line width; 255 means no limit
  void (*end_statement)();
};

// The files layer's part in print statements. It owns the fact whether a file
// is selected for the running statement; print asks it before each item, and
// the end of the statement (end_statement) ends the selection.
struct FileOutput {
  OutputOps ops;
  bool (*selected)();
  void (*deselect)();
};

// Handed in by the files layer at select for print (nullptr: none).
void connect_file_output(const FileOutput* files);
// Output goes to the screen again, as at the end of an input statement.
void release_file_output();

}  // namespace tallygen::console
