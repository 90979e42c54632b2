#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen::platform {
namespace {

using test::hex;

struct Decoded {
  int key;
  std::size_t used;
};

Decoded decode(const std::string& bytes, bool complete) {
  std::size_t used = 99;
  int key =
      decode_key(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), complete, used);
  return {key, used};
}

constexpr int ctrl_2 = key_ctrl_2, modified_fn = key_modified_function, other = key_other;
constexpr int alt_letter = key_alt_letter, alt_digit = key_alt_digit;
constexpr int f(int n) { return key_f1 + n - 1; }

struct SequenceCase {
  const char* terminal;
  std::string bytes;
  int key;
  // Only a lone ESC, ESC O, ESC [ and the like: whole only once nothing follows.
  bool needs_end = false;
};

// What the common terminals send, and the key each is. Every case is taken whole.
const std::vector<SequenceCase> sequence_cases = {
    // xterm, normal cursor mode
    {"xterm", "\x1b[A", key_up},
    {"xterm", "\x1b[B", key_down},
    {"xterm", "\x1b[C", key_right},
    {"xterm", "\x1b[D", key_left},
    {"xterm", "\x1b[H", key_home},
    {"xterm", "\x1b[F", key_end},
    {"xterm", "\x1b[2~", key_insert},
    {"xterm", "\x1b[3~", key_delete},
    {"xterm", "\x1b[5~", key_page_up},
    {"xterm", "\x1b[6~", key_page_down},
    {"xterm", "\x1bOP", f(1)},
    {"xterm", "\x1bOQ", f(2)},
    {"xterm", "\x1bOR", f(3)},
    {"xterm", "\x1bOS", f(4)},
    {"xterm", "\x1b[15~", f(5)},
    {"xterm", "\x1b[17~", f(6)},
    {"xterm", "\x1b[18~", f(7)},
    {"xterm", "\x1b[19~", f(8)},
    {"xterm", "\x1b[20~", f(9)},
    {"xterm", "\x1b[21~", f(10)},
    {"xterm", "\x1b[23~", f(11)},
    {"xterm", "\x1b[24~", f(12)},
    {"xterm", "\x1b[Z", key_shift_tab},
    // xterm, application cursor mode
    {"xterm app", "\x1bOA", key_up},
    {"xterm app", "\x1bOB", key_down},
    {"xterm app", "\x1bOC", key_right},
    {"xterm app", "\x1bOD", key_left},
    {"xterm app", "\x1bOH", key_home},
    {"xterm app", "\x1bOF", key_end},
    {"xterm keypad", "\x1bOM", 13},
    {"xterm keypad", "\x1bOp", '0'},
    {"xterm keypad", "\x1bOy", '9'},
    {"xterm keypad", "\x1bOk", '+'},
    // xterm modifiers 2 to 8: Shift 1, Alt 2, Ctrl 4 in m - 1
    {"xterm Shift", "\x1b[1;2D", key_left},
    {"xterm Alt", "\x1b[1;3D", other},
    {"xterm Shift-Alt", "\x1b[1;4A", other},
    {"xterm Ctrl", "\x1b[1;5D", key_ctrl_left},
    {"xterm Ctrl", "\x1b[1;5C", key_ctrl_right},
    {"xterm Ctrl-Shift", "\x1b[1;6C", key_ctrl_right},
    {"xterm Ctrl-Alt", "\x1b[1;7D", other},
    {"xterm Ctrl-Alt-Shift", "\x1b[1;8D", other},
    {"xterm Ctrl", "\x1b[1;5A", key_up},
    {"xterm Ctrl", "\x1b[1;5B", key_down},
    {"xterm Ctrl", "\x1b[1;5H", key_ctrl_home},
    {"xterm Ctrl", "\x1b[1;5F", key_ctrl_end},
    {"xterm Ctrl", "\x1b[5;5~", key_ctrl_page_up},
    {"xterm Ctrl", "\x1b[6;5~", key_ctrl_page_down},
    {"xterm Ctrl", "\x1b[3;5~", key_delete},
    {"xterm Shift", "\x1b[1;2H", key_home},
    {"xterm Shift", "\x1b[2;2~", key_insert},
    {"xterm Shift", "\x1b[1;2P", modified_fn},
    {"xterm Alt", "\x1b[1;3Q", modified_fn},
    {"xterm Shift-Alt", "\x1b[1;4R", modified_fn},
    {"xterm Ctrl", "\x1b[1;5S", modified_fn},
    {"xterm Ctrl", "\x1b[15;5~", modified_fn},
    {"xterm Ctrl-Shift", "\x1b[17;6~", modified_fn},
    {"xterm Ctrl-Alt", "\x1b[21;7~", modified_fn},
    {"xterm Ctrl-Alt-Shift", "\x1b[24;8~", modified_fn},
    {"xterm Ctrl", "\x1b[1;5Z", key_shift_tab},
    {"older xterm, konsole", "\x1bO2P", modified_fn},
    {"older xterm, konsole", "\x1bO5D", key_ctrl_left},
    // xterm's modifyOtherKeys
    {"xterm modifyOtherKeys", "\x1b[27;5;97~", 1},
    {"xterm modifyOtherKeys", "\x1b[27;5;13~", 10},
    {"xterm modifyOtherKeys", "\x1b[27;3;120~", alt_letter},
    // VTE (GNOME Terminal and others)
    {"VTE", "\x1b[1;5D", key_ctrl_left},
    {"VTE", "\x1b[1;5F", key_ctrl_end},
    {"VTE", "\x1b[1;2Q", modified_fn},
    // kitty: legacy forms and CSI u
    {"kitty", "\x1b[13~", f(3)},
    {"kitty", "\x1b[1;9D", other},  // Super with Left
    {"kitty CSI u", "\x1b[27u", 27},
    {"kitty CSI u", "\x1b[13u", 13},
    {"kitty CSI u", "\x1b[127u", 8},
    {"kitty CSI u", "\x1b[9u", 9},
    {"kitty CSI u", "\x1b[9;2u", key_shift_tab},
    {"kitty CSI u", "\x1b[97u", 'a'},
    {"kitty CSI u", "\x1b[97;2u", 'A'},
    {"kitty CSI u", "\x1b[97;5u", 1},
    {"kitty CSI u", "\x1b[99;5u", 3},
    {"kitty CSI u", "\x1b[122;6u", 26},
    {"kitty CSI u", "\x1b[50;5u", ctrl_2},
    {"kitty CSI u", "\x1b[93;5u", 29},
    {"kitty CSI u", "\x1b[97;3u", alt_letter},
    {"kitty CSI u", "\x1b[49;3u", alt_digit},
    {"kitty CSI u", "\x1b[61;3u", alt_digit},
    {"kitty CSI u", "\x1b[44;3u", other},
    {"kitty CSI u", "\x1b[97;7u", other},
    {"kitty CSI u", "\x1b[97;69u", 1},     // Ctrl with Caps Lock on
    {"kitty CSI u", "\x1b[97;9u", other},  // Super
    {"kitty CSI u", "\x1b[233u", 0x82},    // e acute
    {"kitty CSI u", "\x1b[8364u", key_not_in_code_page},
    {"kitty CSI u", "\x1b[57399u", other},  // keypad 0, a private-use code
    {"kitty CSI u", "\x1b[97:65;2u", 'A'},  // shifted-key subfield
    // iTerm2
    {"iTerm2", "\x1b[1;5C", key_ctrl_right},
    {"iTerm2 Option as Esc+",
     "\x1b"
     "b",
     alt_letter},
    {"iTerm2 Option as Esc+", "\x1b\x1b[D", other},
    // tmux and screen
    {"tmux, screen", "\x1b[1~", key_home},
    {"tmux, screen", "\x1b[4~", key_end},
    {"tmux, screen", "\x1bOA", key_up},
    {"tmux", "\x1b[1;5D", key_ctrl_left},
    {"tmux", "\x1b[5;5~", key_ctrl_page_up},
    // rxvt
    {"rxvt", "\x1b[7~", key_home},
    {"rxvt", "\x1b[8~", key_end},
    {"rxvt", "\x1b[a", key_up},
    {"rxvt", "\x1b[b", key_down},
    {"rxvt", "\x1b[c", key_right},
    {"rxvt", "\x1b[d", key_left},
    {"rxvt", "\x1bOa", key_up},
    {"rxvt", "\x1bOb", key_down},
    {"rxvt", "\x1bOc", key_ctrl_right},
    {"rxvt", "\x1bOd", key_ctrl_left},
    {"rxvt", "\x1b[7^", key_ctrl_home},
    {"rxvt", "\x1b[8^", key_ctrl_end},
    {"rxvt", "\x1b[5^", key_ctrl_page_up},
    {"rxvt", "\x1b[6^", key_ctrl_page_down},
    {"rxvt", "\x1b[7$", key_home},
    {"rxvt", "\x1b[3$", key_delete},
    {"rxvt", "\x1b[2@", key_insert},
    {"rxvt", "\x1b[11~", f(1)},
    {"rxvt", "\x1b[12~", f(2)},
    {"rxvt", "\x1b[14~", f(4)},
    {"rxvt", "\x1b[11^", modified_fn},
    {"rxvt", "\x1b[23$", modified_fn},
    {"rxvt", "\x1b[24@", modified_fn},
    {"rxvt", "\x1b[25~", modified_fn},
    {"rxvt", "\x1b[34~", modified_fn},
    {"rxvt Alt", "\x1b\x1b[A", other},
    {"rxvt Alt", "\x1b\x1b[11~", modified_fn},
    {"rxvt Alt", "\x1b\x1bOP", modified_fn},
    // Linux console and VT220
    {"Linux console", "\x1b[[A", f(1)},
    {"Linux console", "\x1b[[B", f(2)},
    {"Linux console", "\x1b[[C", f(3)},
    {"Linux console", "\x1b[[D", f(4)},
    {"Linux console", "\x1b[[E", f(5)},
    {"Linux console", "\x1b[17~", f(6)},
    {"Linux console", "\x1b[1~", key_home},
    {"Linux console", "\x1b[4~", key_end},
    {"Linux console", "\x1b[25~", modified_fn},
    {"Linux console", "\x1b[G", other},  // keypad 5
    {"VT220", "\x1b[1~", key_home},
    {"VT220", "\x1b[4~", key_end},
    {"VT220", "\x1b[29~", modified_fn},
    // Alt (meta sends escape) and the lone Esc
    {"Alt",
     "\x1b"
     "a",
     alt_letter},
    {"Alt", "\x1bZ", alt_letter},
    {"Alt",
     "\x1b"
     "0",
     alt_digit},
    {"Alt",
     "\x1b"
     "9",
     alt_digit},
    {"Alt", "\x1b-", alt_digit},
    {"Alt", "\x1b=", alt_digit},
    {"Alt", "\x1b,", other},
    {"Alt", "\x1b\x7f", other},  // Alt-Backspace
    {"Alt", "\x1b\r", other},
    {"Alt", "\x1bO", alt_letter, true},  // Alt-O, told from SS3 only by the wait
    {"Alt", "\x1b[", other, true},
    {"Esc", "\x1b", 27, true},
    // Unknown complete sequences are taken whole
    {"unknown", "\x1b[99~", other},
    {"unknown", "\x1b[1;5X", other},
    {"unknown", "\x1bOz", other},
    {"reply", "\x1b[?1;2c", other},
    {"bracketed paste", "\x1b[200~", other},
    {"SGR mouse", "\x1b[<0;12;5M", other},
    {"intermediate", "\x1b[1 q", other},
    // Single bytes
    {"Backspace", "\x7f", 8},
    {"Ctrl-H", "\x08", 8},
    {"Tab", "\x09", 9},
    {"Enter", "\x0d", 13},
    {"Ctrl-J", "\x0a", 10},
    {"Ctrl-C", "\x03", 3},
    {"Ctrl-A", "\x01", 1},
    {"Ctrl-Z", "\x1a", 26},
    {"Ctrl-]", "\x1d", 29},
    {"Ctrl-2, Ctrl-@, Ctrl-Space", std::string(1, '\0'), ctrl_2},
    {"letter", "a", 'a'},
    {"tilde", "~", '~'},
};

TEST(KeyDecoder, SequencesOfTheCommonTerminals) {
  set_utf8(true);
  for (const SequenceCase& c : sequence_cases) {
    SCOPED_TRACE(std::string(c.terminal) + ": " + hex(c.bytes));
    Decoded whole = decode(c.bytes, true);
    EXPECT_EQ(whole.key, c.key);
    EXPECT_EQ(whole.used, c.bytes.size());
    Decoded still_coming = decode(c.bytes, false);
    if (c.needs_end) {
      EXPECT_EQ(still_coming.used, 0u);
    } else {
      EXPECT_EQ(still_coming.key, c.key);
      EXPECT_EQ(still_coming.used, c.bytes.size());
    }
  }
}

TEST(KeyDecoder, EveryShorterPrefixOfASequenceWaitsForMore) {
  set_utf8(true);
  for (const SequenceCase& c : sequence_cases) {
    for (std::size_t n = 1; n < c.bytes.size(); ++n) {
      std::string prefix = c.bytes.substr(0, n);
      SCOPED_TRACE(std::string(c.terminal) + ": " + hex(prefix));
      EXPECT_EQ(decode(prefix, false).used, 0u);
    }
  }
}

struct PartCase {
  std::string bytes;
  bool complete;
  int key;
  std::size_t used;
};

TEST(KeyDecoder, TakesOneKeyAndLeavesTheRest) {
  set_utf8(true);
  const PartCase cases[] = {
      {"\x1b[Ax", false, key_up, 3},
      {"ab", false, 'a', 1},
      {"\x1b\x1b", true, 27, 1},  // two Escs
      {"\x1b\x1b[", true, 27, 1},
      {"\x1b\x1b"
       "a",
       false, 27, 1},
      {"\x1b[1;5\r", false, other, 5},  // broken off: the Enter stays
      {"\x1b[\r", false, other, 2},     // Alt-[ then Enter
      {"\x1b[[Z", false, other, 3},
      {"\x1b[1;5", true, other, 5},                              // cut short and nothing follows
      {"\x1b[" + std::string(40, '1') + "~", false, other, 32},  // too long: dropped
      {"\x1b\x1b[" + std::string(40, '1') + "~", false, other, 33},  // the longest key
      {"", true, other, 0},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    Decoded d = decode(c.bytes, c.complete);
    EXPECT_EQ(d.key, c.key);
    EXPECT_EQ(d.used, c.used);
  }
}

struct CharacterCase {
  const char* name;
  std::string bytes;
  bool utf8;
  int key;
  std::size_t used;
  bool complete = true;
};

TEST(KeyDecoder, Utf8CharactersBecomeCodePage437) {
  const CharacterCase cases[] = {
      {"e acute", "\xc3\xa9", true, 0x82, 2},
      {"u umlaut", "\xc3\xbc", true, 0x81, 2},
      {"one half", "\xc2\xbd", true, 0xAB, 2},
      {"box horizontal", "\xe2\x94\x80", true, 0xC4, 3},
      {"box double cross", "\xe2\x95\xac", true, 0xCE, 3},
      {"full block", "\xe2\x96\x88", true, 0xDB, 3},
      {"no-break space", "\xc2\xa0", true, 0xFF, 2},
      {"euro sign", "\xe2\x82\xac", true, key_not_in_code_page, 3},
      {"emoji", "\xf0\x9f\x98\x80", true, key_not_in_code_page, 4},
      {"smiley glyph of byte 1", "\xe2\x98\xba", true, key_not_in_code_page, 3},
      // A C1 control is no character: dropped, raw or in its UTF-8 form.
      {"C1 control", "\xc2\x85", true, other, 2},
      {"raw C1 control", "\x85", true, other, 1},
      {"half of e acute, more to come", "\xc3", true, other, 0, false},
      {"half of a box, more to come", "\xe2\x94", true, other, 0, false},
      // Bytes that start no valid character are taken as they are.
      {"half of e acute, nothing more", "\xc3", true, 0xC3, 1},
      {"lone continuation byte", "\xa9", true, 0xA9, 1},
      {"lead byte before ASCII",
       "\xc3"
       "a",
       true, 0xC3, 1},
      {"overlong two bytes", "\xc0\x80", true, 0xC0, 1},
      {"overlong three bytes", "\xe0\x80\x80", true, 0xE0, 1},
      {"surrogate", "\xed\xa0\x80", true, 0xED, 1},
      {"past U+10FFFF", "\xf4\x90\x80\x80", true, 0xF4, 1},
      {"not a lead byte", "\xff", true, 0xFF, 1},
      {"Alt with e acute", "\x1b\xc3\xa9", true, other, 3},
      // Without UTF-8 every byte is a character of its own.
      {"8-bit e acute", "\x82", false, 0x82, 1},
      {"8-bit, UTF-8 bytes", "\xc3\xa9", false, 0xC3, 1},
      {"8-bit Alt", "\x1b\x82", false, other, 2},
  };
  for (const CharacterCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + hex(c.bytes));
    set_utf8(c.utf8);
    Decoded d = decode(c.bytes, c.complete);
    EXPECT_EQ(d.used, c.used);
    if (c.used != 0) {
      EXPECT_EQ(d.key, c.key);
    }
  }
  set_utf8(false);
}

// What read_key relies on: with nothing more to come every buffer gives up at
// least one byte, and a key decided early never changes when more bytes arrive.
TEST(KeyDecoder, AlwaysProgressesAndNeverChangesADecidedKey) {
  const std::string alphabet = "\x1b[O0159;:~$^@?ABDHPZabu\r\x7f\xc3\xa9\xe2\x94\x80 ";
  std::mt19937 random(20240601);
  auto check = [](const std::string& bytes, Decoded& early) {
    Decoded whole = decode(bytes, true);
    ASSERT_GE(whole.used, 1u) << hex(bytes);
    ASSERT_LE(whole.used, bytes.size()) << hex(bytes);
    early = decode(bytes, false);
    ASSERT_LE(early.used, bytes.size()) << hex(bytes);
    if (early.used > 0) {
      ASSERT_EQ(early.key, whole.key) << hex(bytes);
      ASSERT_EQ(early.used, whole.used) << hex(bytes);
    }
  };
  for (bool utf8 : {false, true}) {
    set_utf8(utf8);
    Decoded early{};
    for (int a = 0; a < 256; ++a) {
      check(std::string(1, static_cast<char>(a)), early);
      for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)}, early);
      if (HasFatalFailure()) return;
    }
    for (int round = 0; round < 20000; ++round) {
      std::string bytes;
      const std::size_t length = 1 + random() % 12;
      for (std::size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
      check(bytes, early);
      if (HasFatalFailure()) return;
      if (early.used == 0) continue;
      for (char more : alphabet) {
        Decoded longer = decode(bytes + more, false);
        ASSERT_EQ(longer.key, early.key) << hex(bytes + more);
        ASSERT_EQ(longer.used, early.used) << hex(bytes + more);
      }
    }
  }
  set_utf8(false);
}

// The keyboard on a real pseudo-terminal that stands in for standard input.
class KeyboardOnTerminal : public ::testing::Test {
 protected:
  int master = -1, terminal = -1, saved_stdin = -1;
  termios before{};

  void SetUp() override {
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    saved_stdin = ::dup(0);
    ::dup2(terminal, 0);
    ASSERT_TRUE(enter_raw_input(0));
    set_utf8(true);
    ::alarm(10);  // a key that never comes ends the test instead of hanging it
  }
  void TearDown() override {
    ::alarm(0);
    leave_raw_input();
    set_utf8(false);
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(terminal);
    if (master >= 0) ::close(master);
  }
  // Types bytes and waits until the terminal hands them on.
  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd fd{0, POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 2000), 1);
  }
  // How many typed bytes the terminal holds that are not read yet.
  int unread() const {
    int count = -1;
    EXPECT_EQ(::ioctl(terminal, FIONREAD, &count), 0);
    return count;
  }
  // Types bytes without waiting for them (from a thread other than the reader's).
  void type_now(const std::string& bytes) {
    EXPECT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Acts from another thread once the thread that made it sits in read_key's
  // wait, every typed byte read. Goes without acting when read_key
  // ends before that (it did not wait).
  class WhenReaderWaits {
   public:
    WhenReaderWaits(const KeyboardOnTerminal& keyboard, std::function<void()> action)
        : reader_(::gettid()), thread_([this, &keyboard, action] {
            test::wait_until([&] {
              return done_ ||
                     (test::waiting_for_input(::getpid(), reader_) && keyboard.unread() == 0);
            });
            if (!done_) action();
          }) {}
    ~WhenReaderWaits() {
      done_ = true;
      thread_.join();
    }

   private:
    const pid_t reader_;
    std::atomic<bool> done_{false};
    std::thread thread_;
  };

  // Types bytes once read_key waits, after a pause that a person's typing never
  // makes inside one key: far past the 25 ms that tell a lone Esc from the start
  // of a sequence, well within the second that the rest of a begun key is
  // waited for.
  WhenReaderWaits type_after_pause(std::string bytes) {
    return WhenReaderWaits(*this, [this, bytes] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      type_now(bytes);
    });
  }
  // Sends a signal to the thread in read_key once it waits.
  WhenReaderWaits signal_when_waiting(int signal) {
    return WhenReaderWaits(*this,
                           [reader = ::pthread_self(), signal] { ::pthread_kill(reader, signal); });
  }
};

TEST_F(KeyboardOnTerminal, RawModeWhileActiveAndTheSameModeAfterwards) {
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_oflag, before.c_oflag);
  EXPECT_EQ(raw.c_cflag, before.c_cflag);
  leave_raw_input();
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(before.c_cc), NCCS));
}

TEST_F(KeyboardOnTerminal, ControlKeysArriveAsTheyAreTyped) {
  // Ctrl-C, Ctrl-S, Ctrl-Q, Enter and Ctrl-Z would be taken by the line discipline.
  type("\x03\x13\x11\r\x1a\x7f\xc3\xa9");
  for (int expected : {3, 19, 17, 13, 26, 8, 0x82}) EXPECT_EQ(read_key(), expected);
}

// Once a key has begun (ESC [, ESC O, after ESC ESC too, or a UTF-8 lead byte),
// its rest is waited for: a slow link or a busy terminal may send it late.
TEST_F(KeyboardOnTerminal, AKeyWhoseBytesArriveApartIsOneKey) {
  const struct {
    const char* name;
    std::string first, rest;
    int key;
  } cases[] = {
      {"Left", "\x1b[", "D", key_left},
      {"Ctrl-Left", "\x1b[1;", "5D", key_ctrl_left},
      {"F1 of the Linux console", "\x1b[[", "A", f(1)},
      {"F1 of xterm", "\x1bO", "P", f(1)},
      {"Delete", "\x1b[3", "~", key_delete},
      {"Alt with Up", "\x1b\x1b[", "A", other},
      {"Alt with F1", "\x1b\x1bO", "P", modified_fn},
      {"e acute", "\xc3", "\xa9", 0x82},
      {"box horizontal, after one byte", "\xe2", "\x94\x80", 0xC4},
      {"box horizontal, after two bytes", "\xe2\x94", "\x80", 0xC4},
      {"Alt with e acute", "\x1b\xc3", "\xa9", other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + hex(c.first) + " | " + hex(c.rest));
    type(c.first);
    {
      WhenReaderWaits rest = type_after_pause(c.rest);
      EXPECT_EQ(read_key(), c.key);
    }
    type("z");
    EXPECT_EQ(read_key(), 'z') << "nothing of the key is left over";
    discard_typeahead();  // a key taken apart does not spill into the next case
  }
}

// The wait for the rest has a bound: then the bytes count as all there are.
// An unfinished sequence is an unknown key and goes whole; a cut-off UTF-8
// character leaves its bytes to be taken as they are, but for those that are
// C1 controls (0x80 to 0x9F), which are dropped.
TEST_F(KeyboardOnTerminal, AKeyLeftUnfinishedIsTakenAsItStands) {
  const struct {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b[1;5", {other}},
      {"\xe2\x94", {0xE2, other}},
      {"\xe2\xa9", {0xE2, 0xA9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.bytes));
    type(c.bytes);
    for (int key : c.keys) EXPECT_EQ(read_key(), key);
    type("z");
    EXPECT_EQ(read_key(), 'z');
  }
}

// A signal ends the wait for the rest of a key at once; the bytes read so far
// stay, and the key is whole when its rest comes.
TEST_F(KeyboardOnTerminal, ASignalEndsTheWaitForTheRestAndKeepsItsBytes) {
  install_signal_handlers(nullptr);
  type("\x1b[1;");
  {
    // The signal comes once read_key has read those bytes and waits for more.
    WhenReaderWaits signal = signal_when_waiting(SIGTERM);
    EXPECT_EQ(read_key(), key_interrupted);
  }
  EXPECT_EQ(take_pending_signal(), SIGTERM);
  type("5D");
  EXPECT_EQ(read_key(), key_ctrl_left);
  restore_signal_handlers();
}

// A lone ESC (or two) is waited on only briefly: what comes after that is a
// key of its own.
TEST_F(KeyboardOnTerminal, LoneEscIsTheEscKeyAndTheNextKeyFollows) {
  type("\x1b");
  EXPECT_EQ(read_key(), 27);
  {
    WhenReaderWaits later = type_after_pause("x");
    EXPECT_EQ(read_key(), 'x');
  }
  type("\x1bx");
  EXPECT_EQ(read_key(), key_alt_letter);
  type("\x1b");
  EXPECT_EQ(read_key(), 27);
  type("[D");
  EXPECT_EQ(read_key(), '[');
  EXPECT_EQ(read_key(), 'D');
  type("\x1b\x1b");
  EXPECT_EQ(read_key(), 27);
  EXPECT_EQ(read_key(), 27);
  type("[A");
  EXPECT_EQ(read_key(), '[');
  EXPECT_EQ(read_key(), 'A');
}

// Replies and reports that terminals send unasked or late, and that are no
// keys: each between "ab" and "c" leaves the keys a, b and c, and nothing but
// ignored keys besides (no character, no key that rings). Each is also split
// in two at every byte boundary, the rest typed as soon as the reader waits
// for it, but for the boundaries within the Esc key's short wait (after the
// ESC, and after a string's introducer).
struct Reply {
  const char* what;
  std::string bytes;
  std::size_t first_split;
};
const Reply replies[] = {
    {"OSC colour reply, ST", "\x1b]11;rgb:0000/0000/0000\x1b\\", 3},
    {"OSC colour reply, BEL", "\x1b]11;rgb:0000/0000/0000\x07", 3},
    {"OSC window title report", "\x1b]lterminal title\x1b\\", 3},
    {"DCS XTVERSION reply", "\x1bP>|XTerm(388)\x1b\\", 3},
    {"DCS DECRQSS reply", "\x1bP1$r2 q\x1b\\", 3},
    {"APC reply", "\x1b_Gi=31;OK\x1b\\", 3},
    {"PM string", "\x1b^private\x1b\\", 3},
    {"SOS string", "\x1bXstart of string\x1b\\", 3},
    {"DECRPM", "\x1b[?2004;2$y", 2},
    {"cursor position report", "\x1b[24;80R", 2},
    {"X10 mouse", "\x1b[M #!", 2},
    {"X10 mouse, raw bytes", "\x1b[M \xa1\xb0", 2},
    {"1005 mouse", "\x1b[M \xc2\xa0!", 2},
    {"1006 mouse press", "\x1b[<0;12;5M", 2},
    {"1006 mouse release", "\x1b[<0;12;5m", 2},
    {"1015 mouse", "\x1b[32;12;5M", 2},
    {"focus in", "\x1b[I", 2},
    {"focus out", "\x1b[O", 2},
    {"kitty release of a", "\x1b[97;1:3u", 2},
    {"kitty release of Left", "\x1b[1;1:3D", 2},
    {"C1 CSI, UTF-8",
     "\xc2\x9b"
     "24;80R",
     1},
    {"C1 CSI, raw",
     "\x9b"
     "24;80R",
     1},
    {"C1 OSC with C1 ST, UTF-8",
     "\xc2\x9d"
     "11;rgb:0/0/0\xc2\x9c",
     2},
};

TEST_F(KeyboardOnTerminal, RepliesAndReportsAreNoKeys) {
  auto keys_until_c = [&] {
    std::vector<int> keys;
    for (int key = 0; key != 'c' && keys.size() < 64;) {
      key = read_key();
      if (key != other) keys.push_back(key);
    }
    return keys;
  };
  const std::vector<int> expected = {'a', 'b', 'c'};
  for (const Reply& reply : replies) {
    SCOPED_TRACE(std::string(reply.what) + ": " + hex(reply.bytes));
    type("ab" + reply.bytes + "c");
    EXPECT_EQ(keys_until_c(), expected);
    for (std::size_t split = reply.first_split; split < reply.bytes.size(); ++split) {
      SCOPED_TRACE("split after byte " + std::to_string(split));
      type("ab" + reply.bytes.substr(0, split));
      EXPECT_EQ(read_key(), 'a');
      EXPECT_EQ(read_key(), 'b');
      WhenReaderWaits rest(*this, [&] { type_now(reply.bytes.substr(split) + "c"); });
      std::vector<int> keys = keys_until_c();
      keys.insert(keys.begin(), {'a', 'b'});
      EXPECT_EQ(keys, expected);
    }
  }
}

// A string cut short by the ESC of a sequence ends there: the sequence is the
// next key, and nothing of the string is one.
TEST_F(KeyboardOnTerminal, AStringEndsAtAnEscThatBeginsAKey) {
  type("\x1b]11;rgb:0\x1b[Ac");
  EXPECT_EQ(read_key(), key_up);
  EXPECT_EQ(read_key(), 'c');
}

// Each key is read from the terminal no further than its own bytes: the rest
// stays there, for the next key or for whatever reads the terminal after.
TEST_F(KeyboardOnTerminal, KeysTypedAheadWaitOnTheTerminalAndAreDiscarded) {
  EXPECT_FALSE(key_waiting());
  type("ab\x1b[1;5Dc");
  EXPECT_TRUE(key_waiting());
  EXPECT_EQ(read_key(), 'a');
  EXPECT_EQ(unread(), 8);
  EXPECT_EQ(read_key(), 'b');
  EXPECT_EQ(read_key(), key_ctrl_left);
  EXPECT_EQ(unread(), 1);
  EXPECT_TRUE(key_waiting());
  discard_typeahead();
  EXPECT_FALSE(key_waiting());
  type("c");
  EXPECT_EQ(read_key(), 'c');
  EXPECT_FALSE(key_waiting());
}

// Discarding the keys typed ahead reads through the answers that are due and
// waits for nothing after them: a key typed then is the next wait's, as when
// "Hit any key" comes while the terminal's last answer is still on its way.
TEST_F(KeyboardOnTerminal, DiscardingTypeaheadWaitsForNoKeyAfterTheAnswers) {
  expect_answers();
  type("\x1b[?1;2c");
  std::atomic<bool> typed{false};
  {
    WhenReaderWaits key_typed(*this, [&] {
      typed = true;
      type_now("x");
    });
    discard_typeahead();
  }
  EXPECT_FALSE(typed) << "the discard waited for a key after the answers and ate it";
  type("y");
  EXPECT_EQ(read_key(), 'y');
}

TEST_F(KeyboardOnTerminal, KeysNotReadStayOnTheTerminalAfterRawMode) {
  type("ls\r");
  leave_raw_input();
  EXPECT_EQ(unread(), 3);
}

TEST_F(KeyboardOnTerminal, ANotedSignalInterruptsTheWait) {
  install_signal_handlers(nullptr);
  {
    WhenReaderWaits signal = signal_when_waiting(SIGTERM);
    EXPECT_EQ(read_key(), key_interrupted);
  }
  EXPECT_EQ(take_pending_signal(), SIGTERM);
  type("k");
  EXPECT_EQ(read_key(), 'k');
  restore_signal_handlers();
}

// A new window size is the main loop's to act on (it redraws the screen): the
// wait ends for it, and the key typed meanwhile is still there.
TEST_F(KeyboardOnTerminal, AWindowSizeChangeEndsTheWaitAndLosesNoKey) {
  install_signal_handlers(nullptr);
  type("w");
  std::raise(SIGWINCH);  // on this thread, so the handler has run when it returns
  EXPECT_EQ(read_key(), key_interrupted);
  EXPECT_EQ(take_pending_signal(), SIGWINCH);
  EXPECT_EQ(read_key(), 'w');
  restore_signal_handlers();
}

TEST_F(KeyboardOnTerminal, AGoneTerminalEndsTheInput) {
  ::close(master);
  master = -1;
  EXPECT_EQ(read_key(), key_end_of_input);
}

}  // namespace
}  // namespace tallygen::platform
