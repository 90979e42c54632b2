// The field scan of the keyboard input statement on any line: the line is
// accepted or redone, never anything else; an accepted field is never longer
// than the line; a quoted field's text holds no quote; and the outcome equals a
// scan written here, character by character, from the field rules.
//
// Input: one byte of settings, then the line.
//   bits 0-1  fields in the list, 1 to 4 (0 counts as 1)
//   bits 2-7  text storage runs short at that field (0: never)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/input_statement.h"
#include "core/error.h"
#include "fuzz/check.h"
#include "support/layers.h"

namespace {

struct Field {
  std::string text;
  bool quoted;
};

struct Expected {
  bool accepted = false;
  std::size_t fields_scanned = 0;  // how far the scan got before it accepted or rejected
  std::vector<Field> fields;
};

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The field rules, one character at a time.
Expected reference_scan(std::string_view line, std::size_t count) {
  Expected expected;
  std::size_t i = 0, n = line.size();
  for (std::size_t f = 0; f < count; ++f) {
    expected.fields_scanned = f + 1;
    while (i < n && blank(static_cast<unsigned char>(line[i]))) ++i;
    Field field{{}, i < n && line[i] == '"'};
    if (field.quoted) {
      for (++i; i < n && line[i] != '"'; ++i) field.text.push_back(line[i]);
      if (i < n) ++i;  // the closing quote
      while (i < n && blank(static_cast<unsigned char>(line[i]))) ++i;
    } else {
      for (; i < n && line[i] != ','; ++i) field.text.push_back(line[i]);
      while (!field.text.empty() && field.text.back() == ' ') field.text.pop_back();
    }
    expected.fields.push_back(field);
    if (f + 1 == count) {
      if (i != n) return expected;
    } else {
      if (i >= n || line[i] != ',') return expected;
      ++i;
    }
  }
  expected.accepted = true;
  return expected;
}

// With one field: rejected exactly when a "," stands outside a leading quoted
// part, or anything but blanks follows the closing quote.
bool one_field_accepted(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && blank(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line.size() || line[i] != '"') return line.find(',') == std::string_view::npos;
  std::size_t close = line.find('"', i + 1);
  if (close == std::string_view::npos) return true;
  for (std::size_t j = close + 1; j < line.size(); ++j)
    if (!blank(static_cast<unsigned char>(line[j]))) return false;
  return true;
}

// A plain field has no ",", starts with no blank or quote and ends with no space.
bool plain_field_shape(std::string_view text) {
  if (text.find(',') != std::string_view::npos) return false;
  if (text.empty()) return true;
  return !blank(static_cast<unsigned char>(text.front())) && text.front() != '"' &&
         text.back() != ' ';
}

std::size_t short_at = 0;  // the field whose text cannot be stored (0: none)
std::size_t texts_made = 0;

tallygen::Text maybe_short(std::string_view characters) {
  if (++texts_made == short_at) throw std::bad_alloc();
  return tallygen::Text(characters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t count = (data[0] & 3) == 0 ? 1 : data[0] & 3;
  short_at = data[0] >> 2;
  texts_made = 0;
  std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  Expected expected = reference_scan(line, count);

  tallygen::set_field_text_maker(maybe_short);
  std::optional<std::vector<tallygen::Text>> scanned;
  bool ran_short = false;
  try {
    scanned = tallygen::scan_fields(line, count);
  } catch (const tallygen::RunError& error) {
    CHECK(error.number == 14);  // the only error a text field can raise
    ran_short = true;
  }
  tallygen::set_field_text_maker(nullptr);

  // A shortage shows exactly when the scan reaches that field.
  bool short_expected = short_at != 0 && short_at <= expected.fields_scanned;
  CHECK(ran_short == short_expected);
  if (ran_short) return 0;

  // Accepted (one text per field) or redone (none): nothing else.
  CHECK(scanned.has_value() == expected.accepted);
  if (count == 1) CHECK(expected.accepted == one_field_accepted(line));
  if (!scanned) return 0;
  CHECK(scanned->size() == count);
  std::size_t total = count - 1;  // the commas between fields
  for (std::size_t f = 0; f < count; ++f) {
    const tallygen::Text& text = (*scanned)[f];
    const Field& field = expected.fields[f];
    CHECK(text.size() <= line.size());
    if (field.quoted) CHECK(text.find('"') == tallygen::Text::npos);
    if (!field.quoted) CHECK(plain_field_shape(text));
    CHECK(text == field.text);
    total += text.size();
  }
  CHECK(total <= line.size());
  return 0;
}
