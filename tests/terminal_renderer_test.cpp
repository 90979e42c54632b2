// The bytes that the terminal receives: glyph runs without moves, the shortest
// moves, the terminal's own scroll, one write for all that was gathered before
// a wait, cursor look and the restore at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/print.h"
#include "console/screen.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen {
namespace {

namespace terminal = platform::terminal;

std::vector<std::string> writes;  // one entry per write the renderer made

void capture_write(void*, const char* bytes, std::size_t count) {
  writes.emplace_back(bytes, count);
}

// Shows control bytes readably in failure messages.
std::string visible(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c == 0x1b)
      text += "ESC";
    else if (c == '\r')
      text += "CR";
    else if (c == '\n')
      text += "LF";
    else if (c == '\b')
      text += "BS";
    else
      text += static_cast<char>(c);
  }
  return text;
}

// The scroll region, auto-wrap off, then replace mode, plain attributes, the
// ASCII set in use and no left and right margins.
constexpr char modes_bytes[] = "\033[4l\033[m\033(B\017\033[?69l";
const std::string begin_bytes = std::string("\0337\033[1;24r\0338\033[?7l") + modes_bytes;
constexpr char hide[] = "\033[?25l";

struct Renderer : testing::Test {
  void SetUp() override { start(true); }
  void TearDown() override { terminal::attach(-1); }
  static void start(bool utf8) {
    writes.clear();
    platform::set_utf8(utf8);
    terminal::attach_sink({capture_write, nullptr});
    console::set_redirection(true, true);
    screen::init(80, 25);
    connect_file_output(nullptr);
  }
  // A cleared screen with the terminal's cursor at row, column.
  static void start_at(int row, int column, bool utf8 = true) {
    start(utf8);
    clear_screen();
    screen::set_cursor(row, column);
    screen::flush();
    writes.clear();
  }
  static std::string all() {
    std::string bytes;
    for (const std::string& w : writes) bytes += w;
    return bytes;
  }
};

TEST_F(Renderer, ClearScreenFirstSetsTheScrollRegionAndHidesTheCursor) {
  clear_screen();
  console::send();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(visible(writes[0]), visible(std::string(hide) + begin_bytes + "\033[H\033[J"));
}

TEST_F(Renderer, RunOfGlyphsIsSentWithoutMoves) {
  start_at(1, 1);
  print_text_and_continue("Hello, ");
  print_text_and_end("world");
  print_text_and_end("next");
  EXPECT_TRUE(writes.empty()) << "gathered until the program waits";
  console::send();
  EXPECT_EQ(writes, (std::vector<std::string>{"Hello, world\r\nnext\r\n"}));
}

TEST_F(Renderer, NothingIsSentWhenNothingChanged) {
  start_at(3, 4);
  console::end_operation();
  screen::flush();
  put_text("");
  EXPECT_TRUE(writes.empty()) << visible(all());
}

TEST_F(Renderer, CursorMovesTakeTheShortestWay) {
  struct Case {
    int row, column;  // where the program's cursor goes from row 5, column 10
    const char* expected;
  } cases[] = {
      {5, 10, ""},         {5, 11, " "},  // right over a blank cell: the blank itself
      {5, 9, "\b"},        {5, 7, "\b\b\b"},  {5, 5, "\033[5D"},    {5, 1, "\r"},
      {5, 40, "\033[30C"}, {4, 10, "\033[A"}, {6, 10, "\033[B"},    {6, 1, "\r\n"},
      {7, 1, "\r\n\n"},    {8, 1, "\033[8H"},  // as short as CR and three LF: the absolute move
      {20, 1, "\033[20H"}, {1, 1, "\033[H"},  {1, 30, "\033[;30H"}, {7, 12, "\033[2B  "},
      {5, 81, "\033[70C"},  // a full line: the cursor rests on the last column
      {25, 1, "\033[25H"},  // the key line: CUD would stop at the scroll region
  };
  for (const Case& c : cases) {
    start_at(5, 10);
    screen::set_cursor(c.row, c.column);
    screen::flush();
    EXPECT_EQ(visible(all()), visible(c.expected)) << c.row << ", " << c.column;
  }
}

TEST_F(Renderer, ControlCodesMoveTheTerminalsCursorAsLittle) {
  struct Case {
    std::uint8_t byte;
    const char* expected;
  } cases[] = {
      {28, " "},      {29, "\b"},   {30, "\033[A"}, {31, "\033[B"},
      {11, "\033[H"}, {13, "\r\n"}, {10, "\r\n"},   {9, "\033[7C"},  // the blanks are there
  };
  for (const Case& c : cases) {
    start_at(5, 10);
    put_character(c.byte);
    console::send();
    EXPECT_EQ(visible(all()), visible(c.expected)) << int{c.byte};
  }
}

TEST_F(Renderer, ScrollIsTheTerminalsOwn) {
  start_at(24, 1);
  print_text_and_end("last row");
  print_text_and_end("x");
  console::send();
  EXPECT_EQ(writes, (std::vector<std::string>{"last row\r\nx\r\n"}))
      << "CR LF on the bottom row of the scroll region scrolls it, and nothing is redrawn";
}

TEST_F(Renderer, OnePrintIsOneWriteThroughWrapAndScroll) {
  start_at(22, 1);
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  print_text_and_continue(text);
  console::send();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], text.substr(0, 80) + "\r\n" + text.substr(80, 80) + "\r\n" +
                           text.substr(160, 80) + "\r\n" + text.substr(240));
}

TEST_F(Renderer, LastColumnNeedsNoAutoWrap) {
  start_at(1, 1);
  print_text_and_continue(std::string(80, 'x'));
  console::send();
  screen::set_cursor(1, 80);
  put_character('z');  // over the last column again: the cursor stayed on it
  console::send();
  put_character('y');  // the line is full: the next row, by CR LF
  console::send();
  EXPECT_EQ(writes, (std::vector<std::string>{std::string(80, 'x'), "z", "\r\ny"}));
}

TEST_F(Renderer, GlyphsAsUnicodeOrRawBytes) {
  struct Case {
    bool utf8;
    std::uint8_t byte;
    const char* expected;
  } cases[] = {
      {true, 'A', "A"},
      {true, 0x00, " "},
      {true, 0x01, "\xE2\x98\xBA"},
      {true, 0x1B, "\xE2\x86\x90"},
      {true, 0x7F, "\xE2\x8C\x82"},
      {true, 0x80, "\xC3\x87"},
      {true, 0xC9, "\xE2\x95\x94"},
      {true, 0xFF, "\xC2\xA0"},
      {false, 'A', "A"},
      {false, 0x00, " "},
      {false, 0x01, "?"},
      {false, 0x1B, "?"},
      {false, 0x7F, "?"},
      {false, 0x9B, "?"},
      {false, 0xA0, "\xA0"},
      {false, 0xE9, "\xE9"},
  };
  for (const Case& c : cases) {
    start_at(1, 1, c.utf8);
    screen::put_glyph(c.byte);
    screen::flush();
    EXPECT_EQ(test::hex(all()), test::hex(c.expected))
        << int{c.byte} << (c.utf8 ? " UTF-8" : " raw");
  }
}

TEST_F(Renderer, CursorShapeAndVisibilityAreSentOnlyWhenTheyChange) {
  start_at(1, 1);
  struct Step {
    void (*act)();
    const char* expected;
  } steps[] = {
      {[] { screen::show_cursor(false); }, "\033[3 q\033[?25h"},
      {[] {
         screen::hide_cursor();
         screen::put_glyph('x');
         screen::show_cursor(false);
       },
       "x"},
      {[] { screen::show_cursor(true); }, "\033[1 q"},
      {[] { screen::hide_cursor(); }, hide},
      {[] { screen::put_glyph('y'); }, "y"},
      {[] { screen::show_cursor(true); }, "\033[?25h"},
      {[] {
         screen::hide_cursor();
         screen::set_cursor(3, 1);
       },
       "\033[?25l\r\n\n"},
  };
  for (const Step& step : steps) {
    writes.clear();
    step.act();
    screen::flush();
    EXPECT_EQ(visible(all()), visible(step.expected));
  }
}

// The Linux console knows no DECSCUSR: insert and overwrite show as its own
// block and underline, and its default comes back at the end.
TEST_F(Renderer, TheLinuxConsoleGetsItsOwnCursorShapes) {
  const char* found = std::getenv("TERM");
  const std::string saved = found ? found : "";
  ::setenv("TERM", "linux", 1);
  start_at(1, 1);
  ::setenv("TERM", saved.c_str(), 1);
  if (!found) ::unsetenv("TERM");
  screen::show_cursor(false);
  screen::flush();
  EXPECT_EQ(visible(all()), visible("\033[?2c\033[?25h"));
  writes.clear();
  screen::show_cursor(true);
  screen::flush();
  EXPECT_EQ(visible(all()), visible("\033[?6c"));
  writes.clear();
  console::restore();
  EXPECT_EQ(visible(all()), visible("\0337\033[r\0338\033[?7h\033[?0c"));
}

// Each family of terminals gets only the sequences it takes: the same edit (a
// character put in the middle of a row, which xterm's insert does in fewest
// bytes), the cursor's look, and the end. Every family gets the ASCII set and
// its cursor shown (also one that never hides it, as another program may have).
TEST_F(Renderer, EachTerminalFamilyGetsOnlyWhatItTakes) {
  struct Case {
    const char* term;
    bool insert_delete, hides, decscusr, console_shapes, margins;
  } cases[] = {
      {"xterm-256color", true, true, true, false, true},
      {"screen-256color", true, true, true, false, true},
      {"tmux-256color", true, true, true, false, true},
      {"rxvt-unicode-256color", true, true, true, false, true},
      {"vt200", true, true, false, false, false},
      {"vt220", true, true, false, false, false},
      {"vt320", true, true, false, false, false},
      {"vt420", true, true, false, false, true},
      {"vt100", false, false, false, false, false},
      {"vt102", false, false, false, false, false},
      {"linux", true, true, false, true, false},
      {"linux-16color", true, true, false, true, false},
  };
  const char* found = std::getenv("TERM");
  const std::string saved = found ? found : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    ::setenv("TERM", c.term, 1);
    start(true);
    clear_screen();
    put_text("0123456789ABCDEFGHIJ");
    screen::show_cursor(false);
    screen::flush();
    screen::set_cursor(1, 1);
    put_text("0123X456789ABCDEFGHIJ");
    screen::show_cursor(true);
    screen::flush();
    screen::hide_cursor();
    screen::flush();
    console::restore();
    const std::string bytes = all();
    EXPECT_EQ(bytes.find("\033[@") != std::string::npos, c.insert_delete) << visible(bytes);
    EXPECT_EQ(bytes.find("\033[?25l") != std::string::npos, c.hides) << visible(bytes);
    EXPECT_NE(bytes.find("\033[?25h"), std::string::npos) << visible(bytes);
    EXPECT_NE(bytes.find("\033(B\017"), std::string::npos) << visible(bytes);
    EXPECT_EQ(bytes.find("\033[?69l") != std::string::npos, c.margins) << visible(bytes);
    EXPECT_EQ(bytes.find(" q") != std::string::npos, c.decscusr) << visible(bytes);
    EXPECT_EQ(bytes.find("\033[?2c") != std::string::npos, c.console_shapes) << visible(bytes);
    EXPECT_EQ(screen::row_text(1).substr(0, 21), "0123X456789ABCDEFGHIJ");
  }
  ::setenv("TERM", saved.c_str(), 1);
  if (!found) ::unsetenv("TERM");
}

TEST_F(Renderer, RestoreLeavesTheCursorWhereTheProgramLeftIt) {
  clear_screen();
  print_text_and_end("abc");
  console::send();
  writes.clear();
  console::restore();
  EXPECT_EQ(writes, (std::vector<std::string>{"\0337\033[r\0338\033[?7h\033[?25h"}))
      << "no move, no cursor shape (none was set)";

  start_at(1, 1);
  screen::show_cursor(true);
  screen::flush();
  put_text("ab");
  console::send();
  screen::set_cursor(4, 1);  // not yet sent
  writes.clear();
  console::restore();
  EXPECT_EQ(visible(all()), visible("\033[4H\0337\033[r\0338\033[?7h\033[0 q"));
}

TEST_F(Renderer, RestoreBeforeAnyDrawingDoesNotMoveTheCursor) {
  console::restore();
  EXPECT_EQ(visible(all()),
            visible(std::string(hide) + begin_bytes + "\0337\033[r\0338\033[?7h" + "\033[?25h"));
}

// Before the first clear the terminal may show anything: only what the screen
// writes is drawn, blanks included.
TEST_F(Renderer, CellsNeverWrittenKeepWhatTheTerminalShows) {
  screen::set_cursor(3, 5);
  screen::put_glyph('x');
  screen::flush();
  EXPECT_EQ(visible(all()), visible(std::string(hide) + begin_bytes + "\033[3;5Hx"));
  writes.clear();
  screen::set_key_line(false);
  screen::flush();
  EXPECT_EQ(visible(all()), visible("\033[25H\033[K\033[3;6H"));
}

// Handed back, the terminal shows its cursor; drawn anew (its modes set
// again, as another program may have used it meanwhile), it shows it, and
// keeps it until the screen asks again, even for a hidden one.
TEST_F(Renderer, CursorHandedBackStaysVisibleUntilAskedAgain) {
  start_at(1, 1);
  console::send();  // handed back as a stop does it
  platform::terminal::restore();
  writes.clear();
  screen::redraw();  // as on going on again
  EXPECT_EQ(visible(all()),
            visible(std::string("\033[1;24r\033[?7l") + modes_bytes + "\033[H\033[J\033[?25h"));
  writes.clear();
  screen::hide_cursor();
  screen::flush();
  EXPECT_EQ(visible(all()), visible(hide));
}

TEST_F(Renderer, KeyLineIsDrawnOutsideTheScrollRegion) {
  start_at(24, 5);
  screen::set_key_line(true);
  screen::flush();
  std::string bytes = all();
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(bytes.find("\033[B"), std::string::npos) << visible(bytes);
  EXPECT_EQ(bytes.substr(0, 6), "\033[25H1") << visible(bytes);  // the row is blank already
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "\033[24;5H") << visible(bytes);
  writes.clear();
  screen::set_key_line(false);
  screen::flush();
  EXPECT_EQ(visible(all()), visible("\033[25H\033[K\033[24;5H"));
}

TEST_F(Renderer, BellFollowsWhatWasOnItsWayToTheScreen) {
  start_at(1, 1);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::cout.flush();
  int saved_stdout = ::dup(1);
  ::dup2(pipe_ends[1], 1);
  put_text("ab\acd");
  console::send();
  ::dup2(saved_stdout, 1);
  ::close(saved_stdout);
  ::close(pipe_ends[1]);
  char got[16];
  ssize_t count = ::read(pipe_ends[0], got, sizeof got);
  ::close(pipe_ends[0]);
  EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "\a");
  EXPECT_EQ(writes, (std::vector<std::string>{"ab", "cd"}));
}

// The figures of the economy: the whole start of the dialogue screen, and one
// character typed at the end of the line.
TEST_F(Renderer, BytesForTheDialogueStartAndOneTypedCharacter) {
  const std::string lines[] = {
      "The file will create a Vote Subject File.  Max Question lines is",
      "10.  There can be no more then 76 characters, and each line must",
      "end with a return.  There can be no more then 15 possible answers",
      "No commas are allowed in the questions or answers.",
  };
  clear_screen();
  std::size_t text_bytes = 0;
  for (const std::string& line : lines) {
    print_text_and_end(line);
    text_bytes += line.size();
  }
  print_text_and_end("");
  print_text_and_end("");
  put_text("TOPIC: ");
  put_character('?');
  put_character(' ');
  text_bytes += 9;
  EXPECT_TRUE(writes.empty()) << "gathered until the line editor waits";
  console::send();
  std::string start = all();
  EXPECT_EQ(writes.size(), 1u) << "one write";
  EXPECT_EQ(visible(start),
            visible(std::string(hide) + begin_bytes + "\033[H\033[J" + lines[0] + "\r\n" +
                    lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3] + "\033[7HTOPIC: ? "));

  // The line editor: the cursor shown while waiting, hidden while the key is
  // acted on, the echo drawn on the model and sent at the flush before the next wait.
  screen::show_cursor(false);
  screen::flush();
  writes.clear();
  screen::hide_cursor();
  screen::put_glyph('x');
  screen::show_cursor(false);
  screen::flush();
  EXPECT_EQ(writes, (std::vector<std::string>{"x"}));

  std::cout << "[ figures  ] dialogue start: " << start.size() << " bytes in one write ("
            << text_bytes << " of text, " << start.size() - text_bytes
            << " of control); one typed character: " << all().size() << " byte\n";
  RecordProperty("dialogue_start_bytes", static_cast<int>(start.size()));
  RecordProperty("typed_character_bytes", static_cast<int>(all().size()));
}

TEST(TerminalSize, FromTheTerminalWithFallbackAndLimits) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct Case {
    unsigned short columns, rows;
    int expected_columns, expected_rows;
  } cases[] = {
      {80, 25, 80, 25}, {132, 43, 132, 43}, {300, 300, 255, 255}, {0, 0, 80, 25}, {40, 2, 40, 3},
  };
  for (const Case& c : cases) {
    winsize window{};
    window.ws_col = c.columns;
    window.ws_row = c.rows;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &window), 0);
    terminal::attach(slave);
    int columns = 0, rows = 0;
    terminal::size(columns, rows);
    EXPECT_EQ(columns, c.expected_columns) << c.columns << " x " << c.rows;
    EXPECT_EQ(rows, c.expected_rows) << c.columns << " x " << c.rows;
  }
  terminal::attach(-1);
  int columns = 0, rows = 0;
  terminal::size(columns, rows);
  EXPECT_EQ(columns * 1000 + rows, 80 * 1000 + 25) << "no terminal: 80 x 25";
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace tallygen
