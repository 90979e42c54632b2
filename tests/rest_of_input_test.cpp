// A script hands the rest of its input to the next program: after tallygen
// ends, the open standard input holds exactly the bytes after the last one it
// used, whether it is a file (read ahead in blocks) or a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using test::hex;
using test::input_lines;
using test::TempDir;

// An unnamed file holding `bytes`, read from its start. The program gets the
// same open file description, so its position after the run is the program's.
int shared_input_file(const std::string& bytes) {
  char path[] = "/tmp/tallygen-rest-XXXXXX";
  int fd = ::mkostemp(path, O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkostemp");
  ::unlink(path);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("write");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// What a following reader of the descriptor sees, up to its end.
std::string rest_of(int fd) {
  std::string rest;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    rest.append(buffer, static_cast<std::size_t>(got));
  return rest;
}

std::function<bool()> standard_input_from(int fd) {
  return [fd] { return ::dup2(fd, 0) == 0; };
}

struct RestCase {
  const char* name;
  std::string input;
  int status;
  std::string rest;
};
void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

const std::string long_line(5000, 'x');  // past a block, 255 taken, the rest rings
const std::string long_rest(9000, 'r');  // past two blocks

const std::vector<RestCase> rest_cases = {
    {"NormalEnd", input_lines(test::typical_replies) + "next\r\nprogram\r\n", 0,
     "\nnext\r\nprogram\r\n"},
    {"ErrorReport", input_lines({"T", "0", "", "1.2"}) + "more\r\n", 64, "\nmore\r\n"},
    {"CtrlC",
     "T\r\nab\x03"
     "cd\r\nmore\r\n",
     130, "cd\r\nmore\r\n"},
    {"CarriageReturnsOnly", "T\r0\r\r1\rnext\r", 0, "next\r"},
    {"LongLinesAndLongRest", input_lines({long_line, "0", "", long_line}) + long_rest, 0,
     "\n" + long_rest},
    {"InputPastItsEnd", input_lines({"T", "2"}) + "half", 62, ""},
};

class RestOfInputFile : public ::testing::TestWithParam<RestCase> {};

TEST_P(RestOfInputFile, IsWhatTheNextReaderSees) {
  const RestCase& c = GetParam();
  TempDir dir;
  int fd = shared_input_file(c.input);
  test::RunResult result =
      test::run_program({.directory = dir.path, .before_exec = standard_input_from(fd)});
  EXPECT_EQ(result.status, c.status) << result.output;
  EXPECT_EQ(hex(rest_of(fd)), hex(c.rest));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Ends, RestOfInputFile, ::testing::ValuesIn(rest_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe that holds all of the input and stays open: read one byte at a time,
// it keeps every byte after the last one used.
class RestOfInputPipe : public ::testing::TestWithParam<RestCase> {};

TEST_P(RestOfInputPipe, StaysInThePipe) {
  const RestCase& c = GetParam();
  if (c.status == 62) GTEST_SKIP() << "an open pipe has no end";
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_LT(c.input.size(), 60000u);  // all of it fits in the pipe at once
  ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
  test::RunResult result =
      test::run_program({.directory = dir.path, .before_exec = standard_input_from(fds[0])});
  EXPECT_EQ(result.status, c.status) << result.output;
  ::close(fds[1]);  // the rest is followed by the end
  EXPECT_EQ(hex(rest_of(fds[0])), hex(c.rest));
  ::close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Ends, RestOfInputPipe, ::testing::ValuesIn(rest_cases),
                         [](const auto& info) { return std::string(info.param.name); });

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// SIGTERM while standard output, a pipe nobody reads, is full and the
// program waits to write: each line of the input file is refused ("Redo from
// start") and shown again. The position is then at a line's end, just after
// the lines taken: those shown, and at most one more cut short by the signal.
TEST(RestOfInputFile, AfterSigtermWhileOutputIsFullStartsAfterTheLastLineTaken) {
  // 251 bytes, a prime: no block of 4096 ends at a line's end before 251 blocks.
  const std::string line = "a,b" + std::string(247, 'c') + "\r";
  std::string input;
  for (int i = 0; i < 2000; ++i) input += line;
  TempDir dir;
  int fd = shared_input_file(input);
  test::StartedProgram program({.directory = dir.path, .before_exec = standard_input_from(fd)});
  std::vector<long> waits_for_output = test::reading_syscalls();
  waits_for_output.push_back(SYS_write);
  int seen = 0;  // twice in a row: not a call on its way out
  ASSERT_TRUE(test::wait_until([&] {
    if (program.ended()) return true;
    seen = program.output_pipe_full() && test::blocked_in(program, waits_for_output) ? seen + 1 : 0;
    return seen >= 2;
  }));
  ASSERT_FALSE(program.ended()) << "it ended with status " << program.status();
  program.signal(SIGTERM);
  ASSERT_TRUE(program.wait_for_exit(std::chrono::seconds(10)));
  EXPECT_EQ(program.status(), 143);
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  ASSERT_GT(position, 0);
  ASSERT_LT(position, static_cast<off_t>(input.size()));
  EXPECT_EQ(position % static_cast<off_t>(line.size()), 0) << position;
  const std::size_t taken = static_cast<std::size_t>(position) / line.size();
  const std::size_t shown = occurrences(program.output(), "? " + line.substr(0, 250) + "\r\n");
  EXPECT_TRUE(shown == taken || shown + 1 == taken) << shown << " shown, " << taken << " taken";
}

// Standard input a file, standard output a terminal that nobody reads. The
// first line is longer than 255 characters: 240 are taken in runs of 16, and
// every further run of 16 rings the bell, which is all the program writes
// until the terminal takes no more and it waits in the middle of the line with
// bytes of the file read ahead. After a signal that ends it (SIGTERM: through
// the end list; SIGUSR1: it dies of it) the position is just after the keys
// used: within one run after those of the bells that reached the terminal.
class RestOfInputAfterASignal : public ::testing::TestWithParam<int> {};

TEST_P(RestOfInputAfterASignal, InTheMiddleOfALineIsJustAfterTheKeysUsed) {
  const std::string input = std::string(4'000'000, 'x') + "\r";
  int fd = shared_input_file(input);
  TempDir dir;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1, terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, &size), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    ::ioctl(terminal, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
    if (::chdir(dir.path.c_str()) != 0) ::_exit(126);
    char* argv[] = {const_cast<char*>(TALLYGEN_BINARY), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LANG=C.UTF-8"),
                    const_cast<char*>("TERM=xterm-256color"), nullptr};
    ::execve(TALLYGEN_BINARY, argv, envp);
    ::_exit(127);
  }
  ::close(terminal);
  int polls_seen = 0, raw = 0;
  bool waits = test::wait_until([&] {
    if (::waitpid(child, &raw, WNOHANG) == child) return true;
    polls_seen = test::waiting_in_poll(child) ? polls_seen + 1 : 0;
    return polls_seen >= 3;
  });
  if (!waits || polls_seen < 3) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(master);
    ::close(fd);
    FAIL() << "it did not wait to write (status " << raw << ")";
  }
  ::kill(child, GetParam());
  // What it writes on its way out is read, so that nothing it writes waits.
  std::string output;
  auto read_terminal = [&] {
    pollfd ready{master, POLLIN, 0};
    char buffer[4096];
    ssize_t got = ::poll(&ready, 1, 10) == 1 ? ::read(master, buffer, sizeof buffer) : 0;
    if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  };
  ASSERT_TRUE(test::wait_until([&] {
    read_terminal();
    return ::waitpid(child, &raw, WNOHANG) == child;
  }));
  if (GetParam() == SIGTERM)
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 143) << raw;
  else
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == GetParam()) << raw;
  while (read_terminal()) {
  }
  ::close(master);
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  ::close(fd);
  const auto bells = static_cast<off_t>(std::count(output.begin(), output.end(), '\a'));
  ASSERT_GT(bells, 0);
  // A run goes in (and rings) when the key after it comes.
  EXPECT_GE(position, 240 + 16 * bells + 1);
  EXPECT_LE(position, 240 + 16 * (bells + 1) + 1) << bells << " bells";
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, RestOfInputAfterASignal,
                         ::testing::Values(SIGTERM, SIGUSR1),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "User1"; });

}  // namespace
}  // namespace tallygen
