#include "console/input_statement.h"

#include <new>
#include <optional>
#include <utility>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/print.h"
#include "console/screen.h"
#include "console/testing.h"
#include "core/error.h"

namespace tallygen::console {
namespace {

core::Text ordinary_text(std::string_view characters) { return core::Text(characters); }

struct State {
  // The fields of the accepted line, waiting for store text field.
  std::vector<core::Text> pending;
  std::size_t next_pending = 0;
  core::Text (*make_text)(std::string_view) = ordinary_text;
};
constinit State input;

// A field becomes a text value; text storage running short is 14 "Out of string space".
core::Text field_text(std::string_view characters) {
  try {
    return input.make_text(characters);
  } catch (const std::bad_alloc&) {
    core::raise_error(14);
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void skip_blanks(std::string_view line, std::size_t& at) {
  while (at < line.size() && blank(line[at])) ++at;
}

// Scans one text field from `at`, leaving `at` on the character that ends it:
// 1. Skip blanks (32, 9, 10).
// 2. A double quote opens a quoted field: every character up to the next double
//    quote, or to the end of the line; then blanks are skipped.
// 3. Otherwise a plain field: everything up to the next "," or the end of the
//    line, less its trailing spaces (32 only).
core::Text scan_text_field(std::string_view line, std::size_t& at) {
  skip_blanks(line, at);
  if (at < line.size() && line[at] == '"') {
    std::size_t start = at + 1;
    std::size_t close = line.find('"', start);
    if (close == std::string_view::npos) close = line.size();
    core::Text text = field_text(line.substr(start, close - start));
    at = std::min(close + 1, line.size());
    skip_blanks(line, at);
    return text;
  }
  std::size_t start = at;
  std::size_t stop = line.find(',', start);
  if (stop == std::string_view::npos) stop = line.size();
  std::size_t last = stop;
  while (last > start && line[last - 1] == ' ') --last;
  at = stop;
  return field_text(line.substr(start, last - start));
}

// The prompt, and "? " unless the flags say no question mark.
void ask(std::string_view prompt, std::uint8_t flags) {
  put_text(prompt);
  if (!(flags & no_question_mark)) {
    put_character('?');
    put_character(' ');
  }
}

// The new line after Enter; the echo of a line typed at the console while
// standard output goes elsewhere gets its own new line on the screen.
void end_typed_line(std::uint8_t flags) {
  if (flags & no_new_line) return;
  new_line();
  if (console::stdin_is_console() && !console::stdout_is_console()) {
    screen::next_row();
    console::end_operation();
  }
}

void check_field_list(const FieldList& fields) {
  if (fields.count != fields.kinds.size() + 1) core::raise_error(5);
  for (std::uint8_t kind : fields.kinds)
    if (kind != text_field) core::raise_error(5);  // only text fields are read here
}

}  // namespace

// One field per kind, in order; none when a field is not ended by "," (more
// fields due) or by the end of the line (after the last one).
std::optional<std::vector<core::Text>> scan_fields(std::string_view line, std::size_t count) {
  std::vector<core::Text> fields;
  std::size_t at = 0;
  for (std::size_t field = 0; field < count; ++field) {
    fields.push_back(scan_text_field(line, at));
    bool last = field + 1 == count;
    if (last ? at != line.size() : at >= line.size() || line[at] != ',') return std::nullopt;
    ++at;
  }
  return fields;
}

// Begin input:
// 1. Write the prompt and, unless flag bit 0, "?" and " ".
// 2. Read one line with the line editor; unless flag bit 1, a new line.
// 3. Scan one field per kind. A run-time error in the scan shows its bare
//    message after a new line; it and a line that breaks the field rules are
//    redone: new line, "Redo from start", new line, and the prompt again.
void begin_input(std::string_view prompt, const FieldList& fields) {
  check_field_list(fields);
  input.pending.clear();
  input.next_pending = 0;
  for (;;) {
    ask(prompt, fields.flags);
    core::Text line = read_line();
    end_typed_line(fields.flags);
    try {
      if (auto scanned = scan_fields(line, fields.kinds.size())) {
        input.pending = std::move(*scanned);
        return;
      }
    } catch (const core::RunError& error) {
      new_line();
      put_text(core::error_message(error.number));
    }
    ask_again();
  }
}

void ask_again() {
  new_line();
  put_text("Redo from start");
  new_line();
}

void store_text_field(core::Text& target) {
  if (input.next_pending >= input.pending.size()) core::raise_error(5);  // more stores than fields
  target = std::move(input.pending[input.next_pending++]);
}

void end_input() {
  input.pending.clear();
  input.next_pending = 0;
  release_file_output();
  console::end_operation();
}

core::Text input_text(std::string_view prompt, std::uint8_t flags) {
  begin_input(prompt, FieldList{2, flags, {text_field}});
  core::Text field;
  store_text_field(field);
  end_input();
  return field;
}

void set_field_text_maker(core::Text (*maker)(std::string_view)) {
  input.make_text = maker ? maker : ordinary_text;
}

}  // namespace tallygen::console
