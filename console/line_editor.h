// The line editor: reads one line of up to 255 characters, typed and edited in
// place on the screen from where the prompt left the cursor.
#pragma once
#include "frame/text.h"

namespace tallygen {

// Where keys come from: the keyboard, redirected standard input, or a test's script.
struct KeySource {
  int (*read_key)();           // a character 0 to 255 or a platform::Key code
  bool (*key_waiting)();       // another key is already there
  void (*discard_typeahead)();
};

// The key source for this run (chosen at start-up from the redirection state).
void set_key_source(const KeySource& source);
const KeySource& keyboard_key_source();    // the terminal on standard input
const KeySource& redirected_key_source();  // standard input's bytes, one a key

// Reads one line. Does not return on a break (the frame's break path) or at the
// end of redirected input (62 "Input past end of file").
Text read_line();

}  // namespace tallygen
