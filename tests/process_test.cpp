// Process services: signals noted and taken one by one, waits that a noted
// signal ends, writes that give way to a signal, and the fatal-signal restore.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>

#include "platform/ending.h"
#include "support/layers.h"
#include "support/sanitizer.h"

namespace tallygen::platform {
namespace {

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    install_signal_handlers(nullptr);
    while (take_pending_signal() != 0) {
    }
  }
  void TearDown() override {
    while (take_pending_signal() != 0) {
    }
    restore_signal_handlers();
  }
};

TEST_F(Signals, EachNotedSignalIsTakenOnceAndNoneIsLost) {
  std::raise(SIGHUP);
  std::raise(SIGTERM);
  std::raise(SIGTERM);  // the same signal again is the same event
  EXPECT_EQ(wait_for(-1, 0, 0), Ready::signal);
  EXPECT_EQ(take_pending_signal(), SIGTERM);
  EXPECT_EQ(wait_for(-1, 0, 0), Ready::signal) << "the second signal still wakes a wait";
  EXPECT_EQ(take_pending_signal(), SIGHUP);
  EXPECT_EQ(take_pending_signal(), 0);
  EXPECT_EQ(wait_for(-1, 0, 0), Ready::timeout);
}

// A signal noted just before a read of redirected input ends it at once,
// instead of waiting for the next byte.
TEST_F(Signals, ASignalNotedBeforeAReadEndsItWithoutWaiting) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  int saved = ::dup(0);
  ::dup2(input[0], 0);
  std::raise(SIGINT);
  unsigned char byte = 0;
  EXPECT_EQ(read_stdin(&byte, 1), -1);
  EXPECT_EQ(take_pending_signal(), SIGINT);
  ASSERT_EQ(::write(input[1], "k", 1), 1);
  EXPECT_EQ(read_stdin(&byte, 1), 1);
  EXPECT_EQ(byte, 'k');
  ::dup2(saved, 0);
  ::close(saved);
  ::close(input[0]);
  ::close(input[1]);
}

// In a child, since a program that stops waiting for output never waits again.
TEST_F(Signals, AFullPipeWaitsUntilASignalThenDropsOnceTheProgramEnds) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int out[2];
    if (::pipe(out) != 0) ::_exit(10);
    ::fcntl(out[1], F_SETFL, O_NONBLOCK);
    while (::write(out[1], "x", 1) == 1) {
    }
    ::fcntl(out[1], F_SETFL, 0);  // full, and writes wait again
    std::raise(SIGTERM);
    std::string_view bytes = "abc";
    if (write_all(out[1], bytes) || bytes != "abc") ::_exit(11);
    if (take_pending_signal() != SIGTERM) ::_exit(12);
    stop_waiting_for_output();
    if (!write_all(out[1], bytes) || !bytes.empty()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

int restore_pipe = -1;

int overflow(int depth) {
  if (depth < 0) return 0;  // never: it only keeps the compiler from calling it endless
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow(depth + 1) + frame[0];
}

TEST(FatalSignals, AStackOverflowStillRestoresTheTerminal) {
#ifdef TALLYGEN_ASAN
  GTEST_SKIP() << "AddressSanitizer handles stack overflows itself";
#endif
  int marks[2];
  ASSERT_EQ(::pipe(marks), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    restore_pipe = marks[1];
    install_signal_handlers([] {
      ssize_t ignored = ::write(restore_pipe, "R", 1);
      (void)ignored;
    });
    ::_exit(overflow(0));
  }
  ::close(marks[1]);
  char mark = 0;
  EXPECT_EQ(::read(marks[0], &mark, 1), 1);
  EXPECT_EQ(mark, 'R');
  ::close(marks[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

// A signal that ends a process and comes between the terminal's guard and the
// first output is held until the first output has gone: then it restores the
// terminal and ends the process as it would have. The handlers of the
// program's own faults are in place before that.
TEST(FatalSignals, OneThatComesBeforeTheFirstOutputIsHeldUntilItHasGone) {
  int marks[2];
  ASSERT_EQ(::pipe(marks), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    restore_pipe = marks[1];
    catch_stop_signals();
    guard_terminal([] {
      ssize_t ignored = ::write(restore_pipe, "R", 1);
      (void)ignored;
    });
    std::raise(SIGRTMIN + 3);
    if (::write(restore_pipe, "A", 1) != 1) ::_exit(10);  // held: still alive
    std::string_view first_output = "F";
    write_all(restore_pipe, first_output);
    ::_exit(11);
  }
  ::close(marks[1]);
  char mark[4] = {};
  EXPECT_EQ(::read(marks[0], mark, 1), 1);
  EXPECT_EQ(::read(marks[0], mark + 1, 1), 1);
  EXPECT_EQ(::read(marks[0], mark + 2, 1), 1);
  EXPECT_STREQ(mark, "AFR");
  ::close(marks[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGRTMIN + 3);
}

// The terminal's signals have their handlers and are let through from the
// terminal's guard on, before the first output: a background job's first
// change of the terminal's mode stops it (a blocked SIGTTOU would let the
// change through). Each signal's bit in the child's status: 1 when it is not
// caught, or blocked.
TEST(TerminalSignals, AreCaughtAndLetThroughFromTheGuardOn) {
  const int signals[] = {SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);  // as a parent may leave it
    catch_stop_signals();
    guard_terminal([] {});
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    int wrong = 0;
    for (std::size_t i = 0; i < std::size(signals); ++i) {
      struct sigaction action {};
      ::sigaction(signals[i], nullptr, &action);
      if (action.sa_handler == SIG_DFL || sigismember(&mask, signals[i]) == 1) wrong |= 1 << i;
    }
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  for (std::size_t i = 0; i < std::size(signals); ++i)
    EXPECT_EQ(WEXITSTATUS(status) & (1 << i), 0) << "signal " << signals[i];
}

}  // namespace
}  // namespace tallygen::platform
