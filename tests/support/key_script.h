// A scripted key source for the line editor, and a run of the editor (or of a
// whole input statement) with standard output caught, so that bells can be counted.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/line_editor.h"
#include "console/screen.h"
#include "core/error.h"
#include "core/stop.h"
#include "platform/keyboard.h"
#include "support/captured.h"
#include "support/layers.h"

namespace tallygen::test {

// What the editor showed when it asked for a key.
struct Look {
  int row = 0, column = 0;  // the screen cursor
  bool insert = false;
  std::vector<std::string> rows;  // every screen row, only for a look() before the key
};

struct Stroke {
  int key;
  bool typed_ahead;  // already waiting when the key before it was handled
  bool look;         // take the screen rows before handing the key out
};

struct KeyScript {
  std::vector<Stroke> strokes;
  std::size_t next = 0;
  int discards = 0;
  bool look_next = false;
  std::vector<Look> waits;  // one per key read, before the key is handed out
  std::vector<Look> looks;  // the ones asked for with look()

  void add(int key, bool typed_ahead) {
    strokes.push_back({key, typed_ahead, look_next});
    look_next = false;
  }
  // Keys typed one at a time: each is handled before the next comes.
  KeyScript& type(std::string_view characters) {
    for (char c : characters) add(static_cast<unsigned char>(c), false);
    return *this;
  }
  // Keys typed ahead (a paste): all but the first are waiting when one is handled.
  KeyScript& paste(std::string_view characters) {
    for (std::size_t i = 0; i < characters.size(); ++i)
      add(static_cast<unsigned char>(characters[i]), i > 0);
    return *this;
  }
  KeyScript& press(int key, int times = 1) {
    for (int i = 0; i < times; ++i) add(key, false);
    return *this;
  }
  KeyScript& enter() { return press(13); }
  // Takes the screen rows when the editor asks for the next key.
  KeyScript& look() {
    look_next = true;
    return *this;
  }
};

inline KeyScript script;

inline Look look_now(bool with_rows) {
  Look look{screen::cursor_row(), screen::cursor_column(), insert_mode_on(), {}};
  if (with_rows)
    for (int row = 1; row <= screen::rows(); ++row) look.rows.push_back(screen::row_text(row));
  return look;
}

inline int scripted_read_key() {
  if (script.next == script.strokes.size()) return platform::key_end_of_input;
  const Stroke& stroke = script.strokes[script.next++];
  script.waits.push_back(look_now(false));
  if (stroke.look) script.looks.push_back(look_now(true));
  return stroke.key;
}

inline bool scripted_key_waiting() {
  return script.next < script.strokes.size() && script.strokes[script.next].typed_ahead;
}

// Drops the keys typed ahead: the run of waiting strokes that follows.
inline void scripted_discard() {
  ++script.discards;
  while (script.next < script.strokes.size() && script.strokes[script.next].typed_ahead)
    ++script.next;
}

inline const KeySource scripted_keys{scripted_read_key, scripted_key_waiting, scripted_discard};

inline void start_script() {
  script = KeyScript{};
  set_key_source(scripted_keys);
}

// What `body` writes to standard output (the bells: screen::bell() writes there).
template <class Body>
std::string catch_stdout(Body&& body) {
  return captured(1, body);
}

// How one call ended: with a text, a break or a run-time error.
struct Outcome {
  std::string text;
  bool broke = false;
  int error = 0;
  int bells = 0;
};

template <class Call>
Outcome run_caught(Call&& call) {
  Outcome outcome;
  std::string written = catch_stdout([&] {
    try {
      outcome.text = call();
    } catch (const StopRequest&) {
      outcome.broke = true;
    } catch (const RunError& error) {
      outcome.error = error.number;
    }
  });
  outcome.bells = static_cast<int>(std::count(written.begin(), written.end(), '\a'));
  return outcome;
}

}  // namespace tallygen::test
