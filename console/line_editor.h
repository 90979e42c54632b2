// The line editor: reads one line of up to 255 characters, typed and edited in
// place on the screen from where the prompt left the cursor.
#pragma once
#include <cstddef>
#include <string_view>

#include "frame/text.h"

namespace tallygen::console {

// Where keys come from: the keyboard, redirected standard input, or a test's script.
struct KeySource {
  int (*read_key)();      // a character 0 to 255 or a platform::Key code
  bool (*key_waiting)();  // another key is already there
  void (*discard_typeahead)();
};

// The key source for the following lines. Until one is set (and again after
// use_default_key_source()), read_line() takes the keyboard when standard input
// is the console and redirected standard input otherwise, asking each time.
void set_key_source(const KeySource& source);
void use_default_key_source();
const KeySource& keyboard_key_source();    // the terminal on standard input
const KeySource& redirected_key_source();  // standard input's bytes, one a key;
                                           // its discard_typeahead drops the bytes read ahead

// Reads one line. Does not return on a break (the frame's break path) or at the
// end of redirected input (62 "Input past end of file").
frame::Text read_line();

// While a line is being read: whether insert mode is on, which the block cursor
// shows (false outside read_line). Lets a key source or a test look at it.
bool insert_mode_on();

// For tests: the line being read (active false outside read_line): its text so
// far, the cursor, and the screen place of its first position, which scrolling
// may have moved above row 1.
struct LineInEditing {
  bool active = false;
  std::string_view text;
  std::size_t cursor = 0;
  int start_row = 0, start_column = 0;
};
LineInEditing line_in_editing();

}  // namespace tallygen::console
