// The renderer's own time, with the terminal a counter of bytes: the model
// changed through the screen's operations, then flushed as before a wait.
//   - dialogue_start: a cleared screen, the dialogue's first texts and prompt;
//   - typed_line: 70 characters typed one by one, a flush after each;
//   - insert_in_middle: one character put into a 60-character line, the rest of
//     it moving right, then taken out again (the renderer tries its inserts and
//     deletes);
//   - scrolling: 100 printed lines, a flush after each;
//   - repaint: a full screen drawn anew, as after a new window size.
// Each reports the bytes it sent per iteration (bytes).
#include <benchmark/benchmark.h>

#include <string>

#include "console/console.h"
#include "console/print.h"
#include "console/screen.h"
#include "platform/process.h"
#include "support/layers.h"

namespace {

using namespace tallygen;
namespace terminal = platform::terminal;

std::size_t bytes_sent = 0;

void count(void*, const char*, std::size_t count) { bytes_sent += count; }

void start_screen() {
  platform::set_utf8(true);
  terminal::attach_sink({count, nullptr});
  console::set_redirection(true, true);
  screen::init(80, 25);
  connect_file_output(nullptr);
  clear_screen();
  console::send();
}

std::string letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

void report(benchmark::State& state) {
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytes_sent), benchmark::Counter::kAvgIterations);
  bytes_sent = 0;
}

void dialogue_start(benchmark::State& state) {
  for (auto _ : state) {
    start_screen();
    print_text_and_end("The file will create a Vote Subject File.  Max Question lines is");
    print_text_and_end("10.  There can be no more then 76 characters, and each line must");
    print_text_and_end("end with a return.  There can be no more then 15 possible answers");
    print_text_and_end("No commas are allowed in the questions or answers.");
    print_text_and_end("");
    print_text_and_end("");
    put_text("TOPIC: ? ");
    console::send();
  }
  report(state);
}

void typed_line(benchmark::State& state) {
  const std::string line = letters(70);
  for (auto _ : state) {
    start_screen();
    for (char c : line) {
      screen::put_glyph(static_cast<std::uint8_t>(c));
      screen::flush();
    }
  }
  report(state);
}

// The rest of row 1 from column 31 written as `text`, the cursor after column 31.
void rewrite_from_31(const std::string& text) {
  screen::set_cursor(1, 31);
  put_text(text);
  screen::set_cursor(1, 32);
  screen::flush();
}

void insert_in_middle(benchmark::State& state) {
  const std::string line = letters(60);
  const std::string moved_right = std::string(1, 'X').append(line, 30),
                    moved_back = line.substr(30) + " ";
  start_screen();
  put_text(line);
  rewrite_from_31(moved_back);  // the cursor where every iteration leaves it
  bytes_sent = 0;
  for (auto _ : state) {
    rewrite_from_31(moved_right);  // an X at column 31, the rest moved right
    rewrite_from_31(moved_back);   // and back
  }
  report(state);
}

void scrolling(benchmark::State& state) {
  for (auto _ : state) {
    start_screen();
    for (int i = 0; i < 100; ++i) {
      print_text_and_end("Question line " + std::to_string(i));
      screen::flush();
    }
  }
  report(state);
}

void repaint(benchmark::State& state) {
  start_screen();
  for (int row = 1; row <= 24; ++row) print_text_and_end(letters(40 + row));
  console::send();
  bytes_sent = 0;
  for (auto _ : state) screen::redraw();
  report(state);
}

BENCHMARK(dialogue_start);
BENCHMARK(typed_line);
BENCHMARK(insert_in_middle);
BENCHMARK(scrolling);
BENCHMARK(repaint);

}  // namespace
