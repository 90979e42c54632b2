// ASCII digits, letters and case. A byte or a code point outside ASCII (a
// negative char among them) is in no class and keeps its case.
#pragma once

namespace tallygen::platform {

constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_ascii_letter(char32_t c) { return is_ascii_upper(c) || is_ascii_lower(c); }
constexpr bool is_ascii_letter_or_digit(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}

// The same character type back: char, int or char32_t.
template <typename Character>
constexpr Character ascii_upper(Character c) {
  return is_ascii_lower(c) ? static_cast<Character>(c - 'a' + 'A') : c;
}

template <typename Character>
constexpr Character ascii_lower(Character c) {
  return is_ascii_upper(c) ? static_cast<Character>(c - 'A' + 'a') : c;
}

static_assert(ascii_upper('q') == 'Q' && ascii_upper('{') == '{' && ascii_lower('Q') == 'q');
static_assert(!is_ascii_letter(static_cast<char>(0xE9)) && !is_ascii_digit(-1));

}  // namespace tallygen::platform
