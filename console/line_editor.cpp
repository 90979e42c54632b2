#include "console/line_editor.h"

#include "platform/keyboard.h"

// Placeholder until the editor lands.

namespace tallygen {
namespace {
KeySource source{};
}

void set_key_source(const KeySource& s) { source = s; }
const KeySource& keyboard_key_source() {
  static const KeySource keyboard{platform::read_key, platform::key_waiting,
                                  platform::discard_typeahead};
  return keyboard;
}
const KeySource& redirected_key_source() { return keyboard_key_source(); }

Text read_line() { return {}; }

}  // namespace tallygen
