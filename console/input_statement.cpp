#include "console/input_statement.h"

#include "console/line_editor.h"

// Placeholder until the input statement lands.

namespace tallygen {
namespace {
std::vector<Text> pending;
}

void begin_input(std::string_view, const FieldList&) { pending = {read_line()}; }
void store_text_field(Text& target, std::uint16_t) {
  target = std::move(pending.front());
  pending.erase(pending.begin());
}
void end_input() { pending.clear(); }

Text input_text(std::string_view prompt, std::uint8_t flags) {
  begin_input(prompt, FieldList{2, flags, {text_field}});
  Text field;
  store_text_field(field);
  end_input();
  return field;
}

}  // namespace tallygen
