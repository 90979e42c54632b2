// The keyboard input statement: a prompt, one line from the line editor, taken
// apart into fields by the field rules; a line that breaks them is asked again.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tallygen::console {

inline constexpr std::uint8_t no_question_mark = 1;  // flag bit 0
inline constexpr std::uint8_t no_new_line = 2;       // flag bit 1
inline constexpr std::uint8_t text_field = 3;        // the kind code of a text field

struct FieldList {
  std::uint16_t count;  // number of fields plus one
  std::uint8_t flags;
  std::vector<std::uint8_t> kinds;
};

// Writes the prompt, reads lines until one fits the field rules and keeps its
// fields pending. Only text fields are read: any other kind, or a count that
// does not match the kinds, raises 5 "Illegal function call".
void begin_input(std::string_view prompt, const FieldList& fields);
// Takes the next pending field, in list order (5 when none is left).
void store_text_field(core::Text& target);
// Drops the fields not stored; output goes to the screen again.
void end_input();
// What a reply that cannot be taken gets before its prompt is written again: a
// new line, "Redo from start" and a new line.
void ask_again();

// The field scan of a line: `count` text fields by the text field rules, or no
// value when the line breaks them. A run-time error raised while a field is
// scanned (text storage running short) goes to the caller.
std::optional<std::vector<core::Text>> scan_fields(std::string_view line, std::size_t count);

// One statement with one text field, as every question of the dialogue is asked.
core::Text input_text(std::string_view prompt, std::uint8_t flags);

}  // namespace tallygen::console
