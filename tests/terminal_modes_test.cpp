// The program on a pseudo-terminal: the terminal's modes are raw while it waits
// for a key and exactly as they were after every end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/typical_run.h"

namespace tallygen::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string describe(const termios& t) {
  std::ostringstream out;
  out << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
      << " lflag " << t.c_lflag << " cc";
  for (int i = 0; i < NCCS; ++i) out << ' ' << static_cast<int>(t.c_cc[i]);
  out << " speeds " << cfgetispeed(&t) << ' ' << cfgetospeed(&t);
  return out.str();
}

// In a forked child: a session of its own with the pseudo-terminal as its
// controlling terminal and its three standard handles.
void take_as_controlling_terminal(int terminal, int master) {
  ::setsid();
  ::ioctl(terminal, TIOCSCTTY, 0);
  for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
  ::close(master);
  ::close(terminal);
}

class ProgramOnTerminal : public ::testing::Test {
 protected:
  TempDir directory;
  int master = -1, terminal = -1;
  pid_t child = -1;
  int status = -1;
  std::string output;
  termios before{};
  // The terminal's answers to the program's questions, sent `answer_delay`
  // after the questions came out, as a terminal (over a slow link) does: the
  // cursor shape's (DECRQSS; empty for a terminal that does not know it), then
  // the device attributes' (DA1), which every terminal gives.
  bool answers = true;
  std::string shape_answer;
  std::chrono::milliseconds answer_delay{0};
  std::string typed_after_answers;    // keys typed right after them
  std::vector<int> blocked_at_start;  // the signal mask the program inherits
  bool asked = false, answered = false;
  Clock::time_point answer_at{};

  void SetUp() override {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    // A mode with a few settings out of the ordinary, so that putting back a
    // default instead of what was there shows.
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    before.c_iflag |= INLCR | IXANY;
    before.c_lflag &= ~ECHOCTL;
    before.c_cc[VERASE] = 8;
    before.c_cc[VMIN] = 3;
    before.c_cc[VTIME] = 7;
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    before_start();
    start();
  }

  // What happens on the terminal before the program starts.
  virtual void before_start() {}

  void TearDown() override {
    if (child > 0 && status < 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    ::close(master);
    ::close(terminal);
  }

  void start() {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      take_as_controlling_terminal(terminal, master);
      if (::chdir(directory.path.c_str()) != 0) ::_exit(126);
      sigset_t mask;
      sigemptyset(&mask);
      for (int signal : blocked_at_start) sigaddset(&mask, signal);
      ::sigprocmask(SIG_SETMASK, &mask, nullptr);
      char* argv[] = {const_cast<char*>(TALLYGEN_BINARY), nullptr};
      char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C.UTF-8"),
                      const_cast<char*>("TERM=xterm-256color"), nullptr};
      ::execve(TALLYGEN_BINARY, argv, envp);
      ::_exit(127);
    }
  }

  // Gathers what the program writes for up to `ms` milliseconds, and answers
  // its questions when it is time.
  void gather(int ms) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, ms) == 1 && (fd.revents & POLLIN)) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }
    if (!asked && output.find("\x1b[c") != std::string::npos) {
      asked = true;
      answer_at = Clock::now() + answer_delay;
    }
    if (answers && asked && !answered && Clock::now() >= answer_at) {
      answered = true;
      type(shape_answer + "\x1b[?1;2c" + typed_after_answers);
    }
  }

  // Until the terminal has answered, whether the program still runs or not.
  void serve_answers() {
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    while (asked && !answered && Clock::now() < give_up) gather(10);
  }

  // The shape the last cursor shape sequence (DECSCUSR) set.
  std::string last_shape() const {
    const std::size_t at = output.rfind(" q");
    return at == std::string::npos || at < 3 ? "" : output.substr(at - 3, 5);
  }

  int unread() {
    int count = -1;
    EXPECT_EQ(::ioctl(terminal, FIONREAD, &count), 0);
    return count;
  }
  // What the program left on the terminal for the shell, read (nothing when
  // nothing is there).
  std::string left_for_the_shell() {
    pollfd readable{terminal, POLLIN, 0};
    if (::poll(&readable, 1, 0) != 1) return "";
    char line[64];
    const ssize_t got = ::read(terminal, line, sizeof line);
    return std::string(line, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }

  bool ended() {
    if (status >= 0) return true;
    int raw = 0;
    if (::waitpid(child, &raw, WNOHANG) != child) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    exited_normally = WIFEXITED(raw);
    while (true) {  // what is still on its way
      std::size_t had = output.size();
      gather(20);
      if (output.size() == had) break;
    }
    return true;
  }
  bool exited_normally = false;

  // Runs until the program waits for a key (true) or ends (false).
  bool wait_for_key_read() {
    const auto give_up = Clock::now() + test::outer_limit;
    int waits_seen = 0;
    while (Clock::now() < give_up) {
      gather(10);
      if (ended()) return false;
      waits_seen = waiting_for_input(child) ? waits_seen + 1 : 0;
      if (waits_seen >= 3) return true;
    }
    ADD_FAILURE() << "the program neither waits for a key nor ends; output: " << hex(output);
    return false;
  }

  void wait_for_end() {
    const auto give_up = Clock::now() + test::outer_limit;
    while (!ended() && Clock::now() < give_up) gather(10);
    ASSERT_TRUE(ended()) << "the program did not end; output: " << hex(output);
  }

  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the shell reads next: a line typed now, in the mode the program left.
  std::string next_line_read(const std::string& typed) {
    type(typed);
    pollfd readable{terminal, POLLIN, 0};
    if (::poll(&readable, 1, 5000) != 1) return "(nothing)";
    char line[256];
    const ssize_t got = ::read(terminal, line, sizeof line);
    return std::string(line, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }

  termios mode_now() {
    termios now{};
    EXPECT_EQ(::tcgetattr(terminal, &now), 0);
    return now;
  }

  void expect_mode_as_before() { EXPECT_EQ(describe(mode_now()), describe(before)); }

  void expect_raw_input_mode() {
    termios raw = mode_now();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << describe(raw);
    EXPECT_EQ(raw.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u) << describe(raw);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_oflag, before.c_oflag) << "output settings are not the keyboard's";
  }

  // Sends `signal` once the program waits for a key, its terminal's output
  // stopped from outside, and waits for the end; the output goes on afterwards.
  void signal_while_output_is_stopped(int signal) {
    ASSERT_TRUE(wait_for_key_read()) << hex(output);
    ASSERT_EQ(::tcflow(terminal, TCOOFF), 0);
    ::kill(child, signal);
    wait_for_end();
    ::tcflow(terminal, TCOON);
  }

  // The typical replies from the `first`, each once the program waits for a
  // key, to the end: status 0 and the typical files.
  void answer_typically_to_the_end(std::size_t first = 0) {
    for (std::size_t i = first; i < typical_replies.size(); ++i) {
      ASSERT_TRUE(wait_for_key_read()) << hex(output);
      type(typical_replies[i] + "\r");
    }
    wait_for_end();
    EXPECT_EQ(status, 0) << hex(output);
    expect_typical_files(directory);
  }

  // When the program hid the cursor, the last word on it must show it again.
  void expect_cursor_shown_at_the_end() {
    std::size_t hidden = output.rfind("\x1b[?25l"), shown = output.rfind("\x1b[?25h");
    if (hidden == std::string::npos) return;
    EXPECT_TRUE(shown != std::string::npos && shown > hidden) << hex(output);
  }
};

class ProgramEndedBySignal : public ProgramOnTerminal, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramEndedBySignal, WhileWaitingForAKeyLeavesTheTerminalAsItWas) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  expect_raw_input_mode();
  ::kill(child, GetParam());
  wait_for_end();
  EXPECT_TRUE(exited_normally) << "it died of the signal instead of ending through its end list";
  EXPECT_EQ(status, 128 + GetParam());
  expect_mode_as_before();
  expect_cursor_shown_at_the_end();
}

// A terminal that takes no more output (stopped from outside, as by XOFF or a
// stalled link): the end's bytes cannot go out, and are dropped, but the end
// is not held up, and the modes go back all the same.
TEST_P(ProgramEndedBySignal, WhileTheTerminalTakesNoOutputStillEnds) {
  signal_while_output_is_stopped(GetParam());
  if (HasFatalFailure()) return;
  EXPECT_TRUE(exited_normally);
  EXPECT_EQ(status, 128 + GetParam());
  expect_mode_as_before();
}

INSTANTIATE_TEST_SUITE_P(TermAndHangUp, ProgramEndedBySignal, ::testing::Values(SIGTERM, SIGHUP));

// Signals that end a process without its end list still leave the terminal as
// it was: its settings, the cursor shown, auto-wrap on, the whole screen scrolling.
class ProgramKilledBySignal : public ProgramOnTerminal,
                              public ::testing::WithParamInterface<int> {};

TEST_P(ProgramKilledBySignal, LeavesTheTerminalAsItWas) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  ::kill(child, GetParam());
  wait_for_end();
  EXPECT_FALSE(exited_normally);
  EXPECT_EQ(status, 128 + GetParam());
  expect_mode_as_before();
  expect_cursor_shown_at_the_end();
  EXPECT_GT(output.rfind("\x1b[?7h"), output.rfind("\x1b[?7l")) << "auto-wrap on again";
  EXPECT_NE(output.rfind("\x1b[r"), std::string::npos) << "the scroll region reset";
}

TEST_P(ProgramKilledBySignal, WhileTheTerminalTakesNoOutputStillEnds) {
  signal_while_output_is_stopped(GetParam());
  if (HasFatalFailure()) return;
  EXPECT_FALSE(exited_normally);
  EXPECT_EQ(status, 128 + GetParam());
  expect_mode_as_before();
}

INSTANTIATE_TEST_SUITE_P(OthersThatEndAProcess, ProgramKilledBySignal,
                         ::testing::Values(SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                                           SIGPROF, SIGIO, SIGRTMIN + 3, SIGRTMAX));

// While the program waits for a key, every signal that ends a process has its
// handler (a terminal in use), and the mask is the one it inherited but for
// the terminal's signals, which it acts on: nothing it held back during its
// start is still held.
class ProgramStartedWithSignalsBlocked : public ProgramOnTerminal {
 protected:
  void before_start() override { blocked_at_start = {SIGUSR2, SIGWINCH, SIGRTMIN + 5}; }
};

TEST_F(ProgramStartedWithSignalsBlocked, WaitsWithTheInheritedMaskAndEveryHandler) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  EXPECT_EQ(members(status_mask(child, "SigBlk")), (std::vector<int>{SIGUSR2, SIGRTMIN + 5}));
  const sigset_t caught = status_mask(child, "SigCgt");
  // Those that end no process or cannot be caught, the two ignored, and the
  // two the C library keeps for itself below SIGRTMIN.
  const std::vector<int> not_caught = {SIGKILL, SIGSTOP, SIGCHLD, SIGURG, SIGPIPE, SIGXFSZ};
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    if (std::count(not_caught.begin(), not_caught.end(), signal) != 0) continue;
    if (signal > SIGSYS && signal < SIGRTMIN) continue;
    EXPECT_EQ(sigismember(&caught, signal), 1) << "signal " << signal << " has no handler";
  }
  ::kill(child, SIGRTMIN + 3);
  wait_for_end();
  EXPECT_EQ(status, 128 + SIGRTMIN + 3);
  expect_mode_as_before();
}

// Enter at every key the program waits for takes it to its end, whichever end
// the parts built so far reach.
TEST_F(ProgramOnTerminal, EnterAtEveryKeyEndsTheRunAndLeavesTheTerminalAsItWas) {
  for (int keys = 0; wait_for_key_read(); ++keys) {
    ASSERT_LT(keys, 40) << hex(output);
    expect_raw_input_mode();
    type("\r");
  }
  wait_for_end();
  EXPECT_TRUE(exited_normally);
  EXPECT_LT(status, 128) << "not an end by a signal";
  expect_mode_as_before();
  expect_cursor_shown_at_the_end();
}

// Keys typed on after the last answer are the shell's: the program reads none
// of them and leaves raw mode without dropping them.
TEST_F(ProgramOnTerminal, KeysTypedAfterTheLastAnswerAreLeftForTheShell) {
  directory.write("VOTE", old_subject_list);
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  std::string keys;
  for (const std::string& reply : typical_replies) keys += reply + "\r";
  type(keys + "ls -l\r");
  wait_for_end();
  EXPECT_EQ(status, 0) << hex(output);
  expect_typical_files(directory);
  expect_mode_as_before();
  EXPECT_EQ(unread(), 6);
  EXPECT_EQ(hex(left_for_the_shell()), hex("ls -l\r"));
}

// The program runs in a session of its own, as under ssh -t, tmux or xterm
// -e with no shell between: its process group is orphaned, and the kernel
// discards a stop signal. Each leaves the program in raw mode, taking keys as
// before, to the same files.
TEST_F(ProgramOnTerminal, AStopThatIsDiscardedChangesNothing) {
  directory.write("VOTE", old_subject_list);
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    ASSERT_TRUE(wait_for_key_read()) << hex(output);
    ::kill(child, signal);
    ASSERT_TRUE(wait_for_key_read()) << "after signal " << signal << ": " << hex(output);
    expect_raw_input_mode();
  }
  answer_typically_to_the_end();
  if (HasFatalFailure()) return;
  expect_mode_as_before();
}

// Keys typed while the program starts, before it takes the terminal: the mode
// found at the start made each Enter a line feed (ICRNL), and the line feed is
// read as the Enter it was. The whole dialogue typed ahead gives the same files.
class KeysTypedBeforeTheStart : public ProgramOnTerminal {
 protected:
  void before_start() override {
    directory.write("VOTE", old_subject_list);
    std::string keys;
    for (const std::string& reply : typical_replies) keys += reply + "\r";
    type(keys);
  }
};

TEST_F(KeysTypedBeforeTheStart, AreTakenAsTyped) {
  wait_for_end();
  EXPECT_EQ(status, 0) << hex(output);
  expect_typical_files(directory);
  expect_mode_as_before();
  // A reply would come after the keys, and might be left for the shell.
  EXPECT_EQ(output.find("\x1bP$q q"), std::string::npos) << "no question for the cursor shape";
}

// The program asks the terminal for its cursor shape at the start, as xterm
// answers (here a steady block, 2), and puts that shape back at the end
// instead of the terminal's default.
class ShapeReported : public ProgramOnTerminal {
 protected:
  void before_start() override {
    directory.write("VOTE", old_subject_list);
    shape_answer = "\x1bP1$r2 q\x1b\\";
  }
};

TEST_F(ShapeReported, IsPutBack) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  const std::string questions = "\x1bP$q q\x1b\\\x1b[c";
  EXPECT_EQ(output.find(questions), output.rfind(questions)) << "asked once";
  ASSERT_NE(output.find(questions), std::string::npos) << hex(output);
  answer_typically_to_the_end();
  if (HasFatalFailure()) return;
  EXPECT_EQ(hex(last_shape()), hex("\x1b[2 q")) << "the shape reported";
  expect_mode_as_before();
}

// A shape reply that comes after the answers, unasked, is a reply like any
// other: the end puts back the terminal's default.
TEST_F(ProgramOnTerminal, AShapeReplyAfterTheAnswersIsNoAnswer) {
  directory.write("VOTE", old_subject_list);
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  ASSERT_TRUE(answered);
  type("\x1bP1$r2 q\x1b\\");
  answer_typically_to_the_end();
  if (HasFatalFailure()) return;
  EXPECT_EQ(hex(last_shape()), hex("\x1b[0 q"));
}

// Answers that come late, over a far link: the whole dialogue typed before
// they come, or Ctrl-C and the key for the key wait. The end waits for them
// and drops them: nothing is left for the shell, whose next line is read as
// typed, and the shape the terminal reported comes back.
struct LateAnswer {
  int delay_ms;
  bool break_and_key;
  friend void PrintTo(const LateAnswer& a, std::ostream* out) {
    *out << a.delay_ms << " ms" << (a.break_and_key ? ", Ctrl-C and a key" : "");
  }
};

class AnswersThatComeLate : public ProgramOnTerminal,
                            public ::testing::WithParamInterface<LateAnswer> {
 protected:
  void before_start() override {
    directory.write("VOTE", old_subject_list);
    shape_answer = "\x1bP1$r2 q\x1b\\";
    answer_delay = std::chrono::milliseconds(GetParam().delay_ms);
  }
};

TEST_P(AnswersThatComeLate, AreDroppedBeforeTheTerminalIsHandedBack) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  if (GetParam().break_and_key) {
    type("\x03");
    while (output.find("Hit any key") == std::string::npos) ASSERT_TRUE(wait_for_key_read());
    ASSERT_TRUE(wait_for_key_read()) << "the key wait; output: " << hex(output);
    type("x");
  } else {
    std::string keys;
    for (const std::string& reply : typical_replies) keys += reply + "\r";
    type(keys);
  }
  EXPECT_FALSE(answered) << "the case needs the answers after the last key";
  wait_for_end();
  serve_answers();
  EXPECT_EQ(status, GetParam().break_and_key ? 130 : 0) << hex(output);
  if (!GetParam().break_and_key) expect_typical_files(directory);
  expect_mode_as_before();
  EXPECT_EQ(unread(), 0) << "left for the shell";
  EXPECT_EQ(hex(next_line_read("echo next\r")), hex("echo next\n"));
  EXPECT_EQ(hex(last_shape()), hex("\x1b[2 q")) << "the shape reported";
}

INSTANTIATE_TEST_SUITE_P(AfterDelays, AnswersThatComeLate,
                         ::testing::Values(LateAnswer{200, false}, LateAnswer{600, false},
                                           LateAnswer{2000, false}, LateAnswer{200, true},
                                           LateAnswer{600, true}, LateAnswer{2000, true}),
                         [](const auto& info) {
                           return (info.param.break_and_key ? "CtrlCAndAKey_" : "DialogueTyped_") +
                                  std::to_string(info.param.delay_ms) + "ms";
                         });

// Keys typed for the shell before the late answers came are read on the way
// to them, and go back to the terminal's input, in order, with those after.
class AnswersAfterTheShellsKeys : public ProgramOnTerminal {
 protected:
  void before_start() override {
    directory.write("VOTE", old_subject_list);
    shape_answer = "\x1bP1$r2 q\x1b\\";
    answer_delay = std::chrono::milliseconds(600);
    typed_after_answers = "pwd\r";
  }
};

TEST_F(AnswersAfterTheShellsKeys, LeaveThoseKeysForTheShell) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  std::string keys;
  for (const std::string& reply : typical_replies) keys += reply + "\r";
  type(keys + "ls -l\r");
  while (!answered) {
    ASSERT_FALSE(ended()) << "the end did not wait for the answers";
    gather(10);
  }
  wait_for_end();
  EXPECT_EQ(status, 0) << hex(output);
  expect_typical_files(directory);
  expect_mode_as_before();
  EXPECT_EQ(unread(), 10);
  EXPECT_EQ(hex(left_for_the_shell()), hex("ls -l\rpwd\r"));
  EXPECT_EQ(hex(last_shape()), hex("\x1b[2 q"));
}

// A dying process waits for answers a short while too: here they come 100 ms
// after the question, and SIGQUIT comes at once.
class AnswersAfterAFatalSignal : public ProgramOnTerminal {
 protected:
  void before_start() override { answer_delay = std::chrono::milliseconds(100); }
};

TEST_F(AnswersAfterAFatalSignal, AreDroppedToo) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  ASSERT_FALSE(answered) << "the case needs the answers after the signal";
  ::kill(child, SIGQUIT);
  wait_for_end();
  serve_answers();
  EXPECT_EQ(status, 128 + SIGQUIT);
  expect_mode_as_before();
  EXPECT_EQ(unread(), 0) << "left for the shell";
}

// The answers cut in two at every byte, the second part coming 30, 100 or
// 500 ms after the first, between "Best pi" and "zza" of the topic: the
// topic is as typed, no bell rings, and the shape reported comes back.
struct CutAnswer {
  std::size_t at;
  int gap_ms;
  friend void PrintTo(const CutAnswer& c, std::ostream* out) {
    *out << "after " << c.at << " bytes, " << c.gap_ms << " ms";
  }
};
const std::string shape_and_attributes = "\x1bP1$r2 q\x1b\\\x1b[?1;2c";

std::vector<CutAnswer> every_cut() {
  std::vector<CutAnswer> cuts;
  for (int gap : {30, 100, 500})
    for (std::size_t at = 1; at < shape_and_attributes.size(); ++at) cuts.push_back({at, gap});
  return cuts;
}

class AnswerCut : public ProgramOnTerminal, public ::testing::WithParamInterface<CutAnswer> {
 protected:
  void before_start() override {
    directory.write("VOTE", old_subject_list);
    answers = false;  // the case sends them
  }
};

TEST_P(AnswerCut, IsNoKey) {
  const CutAnswer cut = GetParam();
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  type("Best pi");
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  const std::size_t shown = output.size();
  type(shape_and_attributes.substr(0, cut.at));
  std::this_thread::sleep_for(std::chrono::milliseconds(cut.gap_ms));
  type(shape_and_attributes.substr(cut.at) + "zza\r");
  answer_typically_to_the_end(1);
  EXPECT_EQ(output.find('\a', shown), std::string::npos) << "a bell: " << hex(output);
  EXPECT_EQ(hex(last_shape()), hex("\x1b[2 q"));
}

INSTANTIATE_TEST_SUITE_P(AtEveryByte, AnswerCut, ::testing::ValuesIn(every_cut()),
                         [](const auto& info) {
                           return "After" + std::to_string(info.param.at) + "Bytes_" +
                                  std::to_string(info.param.gap_ms) + "ms";
                         });

// Keys typed ahead of a break are dropped, not left for the shell.
TEST_F(ProgramOnTerminal, KeysTypedAfterCtrlCAreDropped) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  type("Best\x03ls -l\r");
  while (output.find("*Break*") == std::string::npos) ASSERT_TRUE(wait_for_key_read());
  ASSERT_TRUE(wait_for_key_read()) << "the key wait; output: " << hex(output);
  type("x");
  wait_for_end();
  EXPECT_EQ(status, 130);
  expect_mode_as_before();
  int unread = -1;
  ASSERT_EQ(::ioctl(terminal, FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 0);
}

// Ctrl-C is a key (byte 3), not SIGINT: the program ends through its own break
// path or takes it as the key it waited for, and never dies of it.
TEST_F(ProgramOnTerminal, CtrlCIsAKeyAndLeavesTheTerminalAsItWas) {
  ASSERT_TRUE(wait_for_key_read()) << hex(output);
  type("\x03");
  for (int keys = 0; wait_for_key_read(); ++keys) {  // the key wait after "*Break*"
    ASSERT_LT(keys, 5) << hex(output);
    type("x");
  }
  wait_for_end();
  EXPECT_TRUE(exited_normally) << "it died of SIGINT";
  if (output.find("*Break*") != std::string::npos) {
    EXPECT_EQ(status, 130);
  }
  expect_mode_as_before();
  expect_cursor_shown_at_the_end();
}

// A job started in the background (`tallygen &`): its first change of the
// terminal's mode stops it, as it stops any background job, before the mode
// changed; with `stty tostop` it writes nothing either. Put in the
// foreground and continued, it takes the terminal, the first screen drawn,
// and waits for a key.
class ProgramInTheBackground : public ::testing::TestWithParam<bool> {
 protected:
  TempDir directory;
  int master = -1, terminal = -1;
  pid_t shell = -1, job = -1;
  int orders = -1;  // one byte: the shell puts the job in the foreground and continues it
  termios before{};

  void SetUp() override {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    before.c_lflag |= ICANON | ECHO;
    if (GetParam()) before.c_lflag |= TOSTOP;
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(terminal, &before), 0);
    int report[2], order[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(order), 0);
    shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
      ::close(report[0]);
      ::close(order[1]);
      run_shell(report[1], order[0]);
    }
    ::close(report[1]);
    ::close(order[0]);
    orders = order[1];
    ASSERT_EQ(::read(report[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    ::close(report[0]);
  }

  // In the forked shell: a session of its own in the foreground of the
  // terminal, the job in a process group of its own (not orphaned: the shell
  // is its parent in the same session), its pid reported.
  [[noreturn]] void run_shell(int report, int order) {
    take_as_controlling_terminal(terminal, master);
    const pid_t started = ::fork();
    if (started == 0) {
      ::setpgid(0, 0);
      if (::chdir(directory.path.c_str()) != 0) ::_exit(126);
      char* argv[] = {const_cast<char*>(TALLYGEN_BINARY), nullptr};
      char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C.UTF-8"),
                      const_cast<char*>("TERM=xterm-256color"), nullptr};
      ::execve(TALLYGEN_BINARY, argv, envp);
      ::_exit(127);
    }
    ::setpgid(started, started);  // as the job does itself: whichever comes first
    if (::write(report, &started, sizeof started) != static_cast<ssize_t>(sizeof started))
      ::_exit(1);
    char byte = 0;
    if (::read(order, &byte, 1) == 1) {
      ::tcsetpgrp(0, started);
      ::kill(-started, SIGCONT);
    }
    ::waitpid(started, nullptr, 0);
    ::_exit(0);
  }

  void TearDown() override {
    if (job > 0) ::kill(job, SIGKILL);
    if (orders >= 0) ::close(orders);
    if (shell > 0) ::waitpid(shell, nullptr, 0);
    ::close(master);
    ::close(terminal);
  }

  // What the program has written to the terminal, without waiting.
  std::string written() {
    std::string bytes;
    char buffer[4096];
    for (pollfd ready{master, POLLIN, 0}; ::poll(&ready, 1, 0) == 1; ready.revents = 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  termios mode_now() {
    termios now{};
    EXPECT_EQ(::tcgetattr(terminal, &now), 0);
    return now;
  }
};

TEST_P(ProgramInTheBackground, StopsBeforeItChangesTheMode) {
  // Until it stops, or changes the mode after all.
  ASSERT_TRUE(wait_until([&] {
    return process_state(job) == 'T' || describe(mode_now()) != describe(before);
  })) << "neither stopped nor changing the mode";
  EXPECT_EQ(describe(mode_now()), describe(before)) << "the mode changed by a background job";
  if (GetParam()) {
    EXPECT_EQ(hex(written()), "") << "a background job wrote with tostop set";
  }
  if (HasFailure()) return;
  ASSERT_EQ(::write(orders, "f", 1), 1);
  std::string output;
  ASSERT_TRUE(wait_until([&] {
    output += written();
    return output.find("TOPIC: ? ") != std::string::npos && waiting_for_input(job);
  })) << hex(output);
  EXPECT_EQ(mode_now().c_lflag & (ICANON | ECHO), 0u) << describe(mode_now());
}

INSTANTIATE_TEST_SUITE_P(Terminal, ProgramInTheBackground, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tostop" : "WritesAllowed"; });

// With TERM=dumb, or a terminal that takes no ANSI sequences (a VT52), the
// screen cannot be drawn: one line on standard error, nothing on standard
// output, the terminal untouched, status 1.
class DumbTerminal : public ::testing::TestWithParam<const char*> {};

TEST_P(DumbTerminal, IsRefusedWithOneLineOnStandardError) {
  const std::string term = std::string("TERM=") + GetParam();
  int master = -1, terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  int out[2], err[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  TempDir directory;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(terminal, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(directory.path.c_str()) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>(TALLYGEN_BINARY), nullptr};
    char* envp[] = {const_cast<char*>("LANG=C.UTF-8"), const_cast<char*>(term.c_str()), nullptr};
    ::execve(TALLYGEN_BINARY, argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Each pipe is read until the program closes it, or until it is given up on.
  const auto give_up = Clock::now() + test::outer_limit;
  auto read_all = [&](int fd) {
    std::string bytes;
    char buffer[512];
    for (pollfd ready{fd, POLLIN, 0}; Clock::now() < give_up; ready.revents = 0) {
      if (::poll(&ready, 1, 10) != 1) continue;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
  };
  const std::string error = read_all(err[0]), output = read_all(out[0]);
  if (Clock::now() >= give_up) {
    ::kill(child, SIGKILL);
    ADD_FAILURE() << "the program did not end";
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output, "");
  EXPECT_EQ(error, "tallygen: this terminal cannot move the cursor (" + term +
                       "); run it in one that can, or with both standard input and standard"
                       " output redirected\n");
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(describe(after), describe(before));
  EXPECT_TRUE(directory.exists("") && std::filesystem::is_empty(directory.path));
  ::close(master);
  ::close(terminal);
}

INSTANTIATE_TEST_SUITE_P(ByTerm, DumbTerminal, ::testing::Values("dumb", "vt52", "adm3a"));

// Each signal's disposition is set once at start, also when the parent left
// SIGPIPE, SIGXFSZ and SIGALRM ignored: an ignored one is not set twice, and
// SIGALRM gets its one handler at start, not another at the lock wait.
TEST(SignalSetup, EachDispositionIsSetOnceWithInheritedIgnoredSignals) {
  constexpr char strace[] = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is missing (Debian package strace)";
  TempDir directory;
  const std::string log = (directory.path / "calls").string();
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1, terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    take_as_controlling_terminal(terminal, master);
    for (int signal : {SIGPIPE, SIGXFSZ, SIGALRM}) std::signal(signal, SIG_IGN);
    if (::chdir(directory.path.c_str()) != 0) ::_exit(126);
    const char* argv[] = {strace,      "-qq",           "-e",   "trace=rt_sigaction", "-o",
                          log.c_str(), TALLYGEN_BINARY, nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C.UTF-8"),
                    const_cast<char*>("TERM=xterm-256color"),
                    const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
    ::execve(strace, const_cast<char**>(argv), envp);
    ::_exit(127);
  }
  ::close(terminal);
  // The typical run to its end: every disposition the run sets, the lock's
  // wait included.
  std::string output;
  auto read_until = [&](const std::string& text) {
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (output.find(text) == std::string::npos && Clock::now() < give_up) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 100) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    return output.find(text) != std::string::npos;
  };
  ASSERT_TRUE(read_until("TOPIC: ? "));
  std::string keys;
  for (const std::string& reply : typical_replies) keys += reply + "\r";
  ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  int status = 0;
  for (char buffer[4096]; ::read(master, buffer, sizeof buffer) > 0;) {
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream calls(log);
  std::map<std::string, int> set_count;
  std::map<std::string, std::string> set_to;
  for (std::string line; std::getline(calls, line);) {
    const std::size_t open = line.find("rt_sigaction(");
    const std::size_t comma = line.find(", ", open);
    if (open == std::string::npos || comma == std::string::npos) continue;
    if (line.compare(comma + 2, 4, "NULL") == 0) continue;  // only asked
    const std::string signal = line.substr(open + 13, comma - open - 13);
    ++set_count[signal];
    set_to[signal] = line.substr(comma + 2, line.find(',', comma + 2) - comma - 2);
  }
  ASSERT_FALSE(set_count.empty()) << "no rt_sigaction in " << log;
  if (test::address_sanitizer)
    for (const char* its_own : {"SIGSEGV", "SIGBUS", "SIGFPE"}) set_count.erase(its_own);
  for (const auto& [signal, count] : set_count)
    EXPECT_EQ(count, 1) << signal << " set " << count << " times";
  EXPECT_EQ(set_to["SIGPIPE"], "{sa_handler=SIG_IGN");
  EXPECT_EQ(set_to["SIGXFSZ"], "{sa_handler=SIG_IGN");
  EXPECT_EQ(set_count.count("SIGALRM"), 1u);
  EXPECT_EQ(set_count.count("SIGCHLD") + set_count.count("SIGURG"), 0u);
}

}  // namespace
}  // namespace tallygen::test
