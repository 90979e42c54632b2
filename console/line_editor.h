// The line editor: reads one line of up to 255 characters, typed and edited in
// place on the screen from where the prompt left the cursor.
#pragma once
#include <cstddef>
#include <string_view>

#include "core/text.h"

namespace tallygen::console {

// Where keys come from: the keyboard, redirected standard input, or a test's script.
struct KeySource {
  int (*read_key)();      // a character 0 to 255 or a platform::Key code
  bool (*key_waiting)();  // another key is already there
  void (*discard_typeahead)();
};

// read_line() takes the keyboard when standard input is the console and
// redirected standard input otherwise, asking each time (tests may set another).
const KeySource& keyboard_key_source();    // the terminal on standard input
const KeySource& redirected_key_source();  // standard input's bytes, one a key;
                                           // its discard_typeahead gives back the bytes read ahead

// Reads one line. Does not return on a break (the frame's break path) or at the
// end of redirected input (62 "Input past end of file").
core::Text read_line();

}  // namespace tallygen::console
