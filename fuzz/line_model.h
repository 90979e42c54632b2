// A model of the line editor's text, cursor and insert mode, key by key from
// the key table, for the fuzz targets to compare the editor with. The screen is
// not modelled.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string>

#include "platform/keyboard.h"
#include "support/layers.h"

namespace tallygen::fuzz {

struct LineModel {
  std::string text;
  std::size_t cursor = 0;
  bool insert = false;
  std::string run;  // typed characters not yet in the text
  bool accepted = false;
  bool broke = false;

  // Puts characters at the cursor (inserting or overwriting); refused whole
  // past 255 characters.
  void put(const std::string& characters) {
    std::size_t n = characters.size();
    std::size_t length = insert ? text.size() + n : std::max(text.size(), cursor + n);
    if (length > 255) return;
    if (insert) {
      text.insert(cursor, characters);
    } else {
      text.resize(std::max(text.size(), cursor + n));
      text.replace(cursor, n, characters);
    }
    cursor += n;
  }
  void insert_run() {
    if (!run.empty()) put(run);
    run.clear();
  }
  void type(char c) {
    if (run.size() == 16) insert_run();
    run.push_back(c);
  }

  static bool word(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  static bool typed(int key) {
    if (key >= 32 && key <= 255) return true;
    switch (key) {
      case 1:
      case 4:
      case 15:
      case 16:
      case 17:
      case 19:
      case 22:
      case 23:
      case 24:
      case 25:
      case 26: return true;
      default: return false;
    }
  }
  // Keys that do nothing at all, not even put the run in.
  static bool ignored(int key) {
    using namespace platform;
    if (key >= 0 && key <= 255) return false;
    if (key >= key_up && key <= key_f12) return false;
    return key != key_modified_function && key != key_alt_letter && key != key_alt_digit &&
           key != key_not_in_code_page;
  }

  void press(int key) {
    using namespace platform;
    if (typed(key)) {
      type(static_cast<char>(key));
      return;
    }
    if (ignored(key)) return;
    insert_run();
    bool off = true;
    switch (key) {
      case 13:
        cursor = text.size();
        accepted = true;
        break;
      case 8:
        if (cursor > 0)
          text.erase(--cursor, 1);
        else if (!text.empty())
          text.erase(0, 1);
        off = false;
        break;
      case key_delete:
        if (cursor < text.size()) text.erase(cursor, 1);
        off = false;
        break;
      case 18:
      case key_insert:
        insert = !insert;
        off = false;
        break;
      case 9:
        put(std::string(8 - cursor % 8, ' '));
        off = false;
        break;
      case 29:
      case key_left:
        if (cursor > 0) --cursor;
        break;
      case 28:
      case key_right:
        if (cursor < text.size())
          ++cursor;
        else
          type(' ');
        break;
      case 11:
      case key_home: cursor = 0; break;
      case 14:
      case key_end: cursor = text.size(); break;
      case 2:
      case key_ctrl_left:
        while (cursor > 0 && !word(text[cursor - 1])) --cursor;
        while (cursor > 0 && word(text[cursor - 1])) --cursor;
        break;
      case 6:
      case key_ctrl_right:
        while (cursor < text.size() && word(text[cursor])) ++cursor;
        while (cursor < text.size() && !word(text[cursor])) ++cursor;
        break;
      case 5:
      case key_ctrl_end: text.erase(cursor); break;
      case 27:
      case 21:
        text.clear();
        cursor = 0;
        break;
      case 10: break;
      case 3:
      case key_ctrl_break:
        cursor = text.size();
        broke = true;
        break;
      default: off = false;  // Ctrl-T, function keys, bells
    }
    if (off) insert = false;
  }
};

// Redirected output without its bells (byte 7), which no line holds: what is
// left is the accepted lines.
inline std::string without_bells(std::string bytes) {
  std::erase(bytes, '\a');
  return bytes;
}

}  // namespace tallygen::fuzz
