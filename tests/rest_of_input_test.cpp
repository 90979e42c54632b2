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
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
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
// it keeps every byte after the last one used. Input that runs out has its
// end there already: its writer closed the pipe before the run.
class RestOfInputPipe : public ::testing::TestWithParam<RestCase> {};

TEST_P(RestOfInputPipe, StaysInThePipe) {
  const RestCase& c = GetParam();
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_LT(c.input.size(), 60000u);  // all of it fits in the pipe at once
  ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
  const bool ends_early = c.status == 62;
  if (ends_early) ::close(fds[1]);
  test::RunResult result =
      test::run_program({.directory = dir.path, .before_exec = standard_input_from(fds[0])});
  EXPECT_EQ(result.status, c.status) << result.output;
  if (!ends_early) ::close(fds[1]);  // the rest is followed by the end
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
  ASSERT_TRUE(program.wait_for_exit(test::outer_limit));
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
  int waits_seen = 0, raw = 0;
  bool waits = test::wait_until([&] {
    if (::waitpid(child, &raw, WNOHANG) == child) return true;
    waits_seen = test::waiting_to_write(child) ? waits_seen + 1 : 0;
    return waits_seen >= 3;
  });
  if (!waits || waits_seen < 3) {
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

// ---- The file's offset while the program runs ----------------------------------

// Lines of 251 bytes, a prime (so no block of 4096 ends at a line's end before
// 251 blocks), each numbered and each refused ("a,b"): the topic is asked for
// again and again, and every line is echoed after the prompt.
constexpr std::size_t numbered_line_size = 251;

std::string numbered_line(std::size_t number) {
  std::string line = "a,b " + std::to_string(number) + " ";
  line.resize(numbered_line_size - 1, 'c');
  return line + "\r";
}

std::string numbered_lines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += numbered_line(i);
  return lines;
}

// The numbers of the lines echoed to standard output, in order.
std::vector<std::size_t> echoed_numbers(const std::string& output) {
  std::vector<std::size_t> numbers;
  const std::string echo = "TOPIC: ? a,b ";
  for (auto at = output.find(echo); at != std::string::npos; at = output.find(echo, at + 1))
    numbers.push_back(std::stoul(output.substr(at + echo.size(), 8)));
  return numbers;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// SIGKILL gives the program no chance to put anything right, so the offset
// must be right at every moment: at a line's end, just after the lines taken.
// A line counts as taken just before it is echoed, and the next line is taken
// only after its prompt has gone out. So the lines taken are exactly those
// echoed, or one more while the output ends with the prompt. The kills come at
// random lengths of the output, as the test reads it.
TEST(RestOfInputFile, AfterSigkillAtAnyMomentStartsAfterTheLastLineTaken) {
  constexpr std::size_t line_count = 4000;
  const std::string input = numbered_lines(line_count);
  const std::string prompt = "TOPIC: ? ";
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> kill_at(0, line_count * (numbered_line_size + 30));
  for (int round = 0; round < 8; ++round) {
    const std::size_t output_length = kill_at(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed at " + std::to_string(output_length) +
                 " bytes of output");
    TempDir dir;
    int fd = shared_input_file(input);
    test::StartedProgram program({.directory = dir.path, .before_exec = standard_input_from(fd)});
    ASSERT_TRUE(test::wait_until([&] {
      program.read_output();
      return program.ended() || program.output().size() >= output_length;
    }));
    program.signal(SIGKILL);
    ASSERT_TRUE(program.wait_for_exit(test::outer_limit));
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    ASSERT_EQ(position % static_cast<off_t>(numbered_line_size), 0) << position;
    const std::size_t taken = static_cast<std::size_t>(position) / numbered_line_size;
    const std::size_t echoed = echoed_numbers(program.output()).size();
    if (ends_with(program.output(), prompt))
      EXPECT_TRUE(taken == echoed || taken == echoed + 1)
          << echoed << " echoed, " << taken << " taken";
    else
      EXPECT_EQ(taken, echoed);
  }
}

// The program with standard input `input` and standard output a pipe of one
// page: once it holds a page, the program's writes wait until the test reads.
struct OneWriteAtATime {
  pid_t pid = -1;
  int output = -1;
  std::string written;

  OneWriteAtATime(int input, const std::filesystem::path& directory) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::fcntl(fds[0], F_SETPIPE_SZ, 4096) != 4096) throw std::runtime_error("F_SETPIPE_SZ");
    pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      ::dup2(input, 0);
      ::dup2(fds[1], 1);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      char* argv[] = {const_cast<char*>(TALLYGEN_BINARY), nullptr};
      char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      ::execve(TALLYGEN_BINARY, argv, envp);
      ::_exit(127);
    }
    ::close(fds[1]);
    output = fds[0];
  }
  ~OneWriteAtATime() {
    ::close(output);
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  OneWriteAtATime(const OneWriteAtATime&) = delete;
  OneWriteAtATime& operator=(const OneWriteAtATime&) = delete;

  // The program's next write; false at the end of its output.
  bool read_write() {
    char buffer[8192];
    ssize_t got = ::read(output, buffer, sizeof buffer);
    if (got > 0) written.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  }
  int status() {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    pid = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
};

// Reads one line as a program that reads a byte at a time takes it: up to and
// with its carriage return.
std::string read_line_bytewise(int fd) {
  std::string line;
  char byte = 0;
  while (::read(fd, &byte, 1) == 1) {
    line.push_back(byte);
    if (byte == '\r') break;
  }
  return line;
}

// The program, its output gathered past what the pipe of one page holds,
// waits to write it with the lines it has taken behind it. Another reader of
// the same open file takes its turn there and reads one line: the next one, as
// a byte-by-byte reader would have left it. The program then goes on with the
// line after it.
TEST(RestOfInputFile, ASecondReaderTakingTurnsReadsOnWhereTheProgramLeftOff) {
  constexpr std::size_t line_count = 120;  // some 34 KB of output
  const std::string input = numbered_lines(line_count);
  TempDir dir;
  int fd = shared_input_file(input);
  OneWriteAtATime program(fd, dir.path);
  int seen = 0;  // twice in a row: not a call on its way out
  ASSERT_TRUE(test::wait_until([&] {
    seen = test::waiting_to_write(program.pid) ? seen + 1 : 0;
    return seen >= 2;
  }));
  const off_t left_at = ::lseek(fd, 0, SEEK_CUR);
  ASSERT_EQ(left_at % static_cast<off_t>(numbered_line_size), 0) << left_at;
  ASSERT_GT(left_at, 0);
  ASSERT_LT(left_at, static_cast<off_t>(input.size()));
  const std::size_t other_line = static_cast<std::size_t>(left_at) / numbered_line_size;
  EXPECT_EQ(read_line_bytewise(fd), numbered_line(other_line));
  while (program.read_write()) {
  }
  EXPECT_EQ(program.status(), 62);
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < line_count; ++i)
    if (i != other_line) expected.push_back(i);
  EXPECT_EQ(echoed_numbers(program.written), expected);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(input.size()));
  ::close(fd);
}

// The bytes of standard input that a run read, from the trace strace wrote
// (`1234  read(0, ""..., 4096) = 4096`, and the same for pread64).
std::size_t bytes_read_from_standard_input(const std::string& trace_path) {
  std::ifstream trace(trace_path);
  std::size_t bytes = 0;
  for (std::string call; std::getline(trace, call);) {
    const auto name = call.find_first_not_of("0123456789 ");  // after the process id
    if (name == std::string::npos) continue;
    if (call.compare(name, 7, "read(0,") != 0 && call.compare(name, 10, "pread64(0,") != 0)
      continue;
    const auto result = call.rfind("= ");
    if (result != std::string::npos) bytes += std::stoul(call.substr(result + 2));
  }
  return bytes;
}

// Many short lines from a file: each block is read once and its rest used for
// the lines that follow, not read again for every line.
TEST(RestOfInputFile, ManyShortLinesAreReadOnce) {
  const char* strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  std::string input;
  for (int i = 0; i < 1800; ++i) input += "a,b\r";
  TempDir dir;
  const std::string trace = (dir.path / "trace").string();
  int fd = shared_input_file(input);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 0);
    ::dup2(null, 1);
    char* argv[] = {const_cast<char*>(strace),
                    const_cast<char*>("-qq"),
                    const_cast<char*>("-f"),
                    const_cast<char*>("-s0"),
                    const_cast<char*>("--seccomp-bpf"),
                    const_cast<char*>("-etrace=read,pread64"),
                    const_cast<char*>("-o"),
                    const_cast<char*>(trace.c_str()),
                    const_cast<char*>(TALLYGEN_BINARY),
                    nullptr};
    // LeakSanitizer cannot run under a tracer (a sanitizer build).
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"),
                    const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
    ::execve(strace, argv, envp);
    ::_exit(127);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, 0), child);
  ::close(fd);
  if (!dir.exists("trace") || dir.read("trace").empty())
    GTEST_SKIP() << "strace could not trace here (status " << raw << ")";
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 62) << raw;
  EXPECT_EQ(bytes_read_from_standard_input(trace), input.size());
}

}  // namespace
}  // namespace tallygen
