// The whole program in a world that is not as it expects: standard handles
// closed at start, a file size limit, special files where its files go, a
// read-only file system, a current directory too deep to be named, and
// signals that arrive while it is blocked (on a full pipe, on the directory
// lock, on its input).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/blocked.h"
#include "support/layers.h"
#include "support/listing.h"
#include "support/loop_device.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using namespace std::chrono_literals;
using test::hex;
using test::input_lines;
using test::Listing;
using test::listing;
using test::listing_at;
using test::masked;
using test::members;
using test::report;
using test::RunOptions;
using test::StartedProgram;
using test::status_mask;
using test::TempDir;
using test::visible;
using test::wait_until_blocked;

const std::string typical_input = input_lines(test::typical_replies);
const std::string typical_s = test::from_hex(test::typical_s_file);
const std::string typical_p = test::from_hex(test::typical_p_file);
const std::string typical_list = test::from_hex(test::typical_subject_list);

// Standard output up to the topic prompt: the first screen.
const std::string first_screen =
    test::typical_output.substr(0, test::typical_output.find("TOPIC: ? ") + 9);

// The kinds of special file a listing names.
const std::string fifo = "<fifo>", socket_file = "<socket>", block_device = "<block device>";

Listing typical_files(const std::string& subject_list = typical_list) {
  return {{"VOTE.U7", ""}, {"VOTE.S7", typical_s}, {"VOTE.P7", typical_p}, {"VOTE", subject_list}};
}

// ---- Whole runs ----------------------------------------------------------------

// What a case keeps open for the length of the run: a reader of a FIFO, whose
// bytes are looked at afterwards; a loop device of the case's own.
struct Held {
  std::vector<int> descriptors;
  int fifo_reader = -1;
  std::optional<test::LoopDevice> loop_device{};
  ~Held() {
    for (int fd : descriptors) ::close(fd);
  }
};

struct WholeRun {
  const char* name;
  void (*prepare)(const TempDir&, Held&) = nullptr;
  std::vector<int> closed_descriptors{};
  std::optional<rlim_t> file_size_limit{};
  bool read_only_directory = false;
  int status;
  std::string output;  // the location of a report as XXXX:XXXX
  Listing files;       // afterwards, everything in the directory
};

void PrintTo(const WholeRun& c, std::ostream* out) { *out << c.name; }

void write_old_list(const TempDir& dir, Held&) { dir.write("VOTE", test::old_subject_list); }

// A subject list longer than a file size limit of 64 bytes, which the three
// vote files stay within.
const std::string long_old_list =
    "[1] - Old topic\r\n[2] - Old topic\r\n[3] - Old topic\r\n[4] - Old topic\r\n";

void write_long_old_list(const TempDir& dir, Held&) { dir.write("VOTE", long_old_list); }

void make_fifo(const TempDir& dir, const char* name) {
  ASSERT_EQ(::mkfifo((dir.path / name).c_str(), 0644), 0) << std::strerror(errno);
}

void fifo_as_list(const TempDir& dir, Held&) { make_fifo(dir, "VOTE"); }

// A reader on the FIFO would take whatever is written to it.
void fifo_with_reader_as_list(const TempDir& dir, Held& held) {
  make_fifo(dir, "VOTE");
  held.fifo_reader = ::open((dir.path / "VOTE").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(held.fifo_reader, 0);
  held.descriptors.push_back(held.fifo_reader);
}

void socket_as_list(const TempDir& dir, Held&) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir.path / "VOTE").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// A node of a loop device attached for the case alone, to a file of its own.
void block_device_as_list(const TempDir& dir, Held& held) {
  const test::LoopDevice& device = held.loop_device.emplace();
  if (!device.unusable().empty()) GTEST_SKIP() << device.unusable();
  if (::mknod((dir.path / "VOTE").c_str(), S_IFBLK | 0600, device.number()) != 0)
    GTEST_SKIP() << "mknod: " << std::strerror(errno);
}

void fifo_as_empty_file(const TempDir& dir, Held& held) {
  write_old_list(dir, held);
  make_fifo(dir, "VOTE.U7");
}

void list_linked_to_dev_null(const TempDir& dir, Held&) {
  std::filesystem::create_symlink("/dev/null", dir.path / "VOTE");
}

// A read-only tmpfs over the run's directory, in a mount namespace of the child's own.
bool mount_read_only_over(const std::filesystem::path& directory) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", directory.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
}

const std::string access_error = test::typical_output + report("Path/File access error");

// Every run gets the typical run's input.
const WholeRun whole_runs[] = {
    {.name = "BothStandardHandlesClosed",
     .closed_descriptors = {0, 1},
     .status = 62,
     .output = "",
     .files = {}},
    {.name = "StandardInputClosed",
     .closed_descriptors = {0},
     .status = 62,
     .output = first_screen + report("Input past end of file"),
     .files = {}},
    {.name = "StandardOutputClosed",
     .prepare = write_old_list,
     .closed_descriptors = {1},
     .status = 0,
     .output = "",
     .files = typical_files()},
    {.name = "StandardErrorClosed",
     .prepare = write_old_list,
     .closed_descriptors = {2},
     .status = 0,
     .output = test::typical_output,
     .files = typical_files()},
    {.name = "FileSizeLimit",
     .prepare = write_old_list,
     .file_size_limit = 20,
     .status = 61,
     .output = test::typical_output + report("Disk full"),
     .files = {{"VOTE", test::old_subject_list}}},
    // The append starts beyond the limit: no byte of it can be written, nor
    // of the step's record before it, so nothing changes.
    {.name = "FileSizeLimitBelowTheSubjectList",
     .prepare = write_long_old_list,
     .file_size_limit = 64,
     .status = 61,
     .output = test::typical_output + report("Disk full"),
     .files = {{"VOTE", long_old_list}}},
    {.name = "SubjectListIsAFifo",
     .prepare = fifo_as_list,
     .status = 75,
     .output = access_error,
     .files = {{"VOTE", fifo}}},
    {.name = "SubjectListIsAFifoWithAReader",
     .prepare = fifo_with_reader_as_list,
     .status = 75,
     .output = access_error,
     .files = {{"VOTE", fifo}}},
    {.name = "SubjectListIsASocket",
     .prepare = socket_as_list,
     .status = 75,
     .output = access_error,
     .files = {{"VOTE", socket_file}}},
    {.name = "SubjectListIsABlockDevice",
     .prepare = block_device_as_list,
     .status = 75,
     .output = access_error,
     .files = {{"VOTE", block_device}}},
    {.name = "EmptyFileIsAFifoWithoutAReader",
     .prepare = fifo_as_empty_file,
     .status = 75,
     .output = access_error,
     .files = {{"VOTE.U7", fifo}, {"VOTE", test::old_subject_list}}},
    {.name = "SubjectListLinksToDevNull",
     .prepare = list_linked_to_dev_null,
     .status = 0,
     .output = test::typical_output,
     .files = typical_files("<symlink /dev/null>")},
    {.name = "ReadOnlyFileSystem",
     .read_only_directory = true,
     .status = 70,
     .output = test::typical_output + report("Permission denied"),
     .files = {}},
};

class HostileWorld : public ::testing::TestWithParam<WholeRun> {};

TEST_P(HostileWorld, WholeRun) {
  const WholeRun& c = GetParam();
  TempDir dir;
  Held held;
  if (c.prepare) c.prepare(dir, held);
  if (IsSkipped() || HasFatalFailure()) return;
  RunOptions options{.input = typical_input, .directory = dir.path};
  options.closed_descriptors = c.closed_descriptors;
  options.file_size_limit = c.file_size_limit;
  if (c.read_only_directory)
    options.before_exec = [path = dir.path] { return mount_read_only_over(path); };
  const test::RunResult result = test::run_program(options);
  if (c.read_only_directory && result.status == test::before_exec_failed)
    GTEST_SKIP() << "no read-only tmpfs could be mounted here";
  ASSERT_TRUE(result.finished) << "it still ran after 10 s; output: " << hex(result.output);
  EXPECT_EQ(result.status, c.status);
  EXPECT_FALSE(result.by_signal) << "it died of signal " << result.status - 128;
  EXPECT_EQ(masked(result.output), c.output);
  EXPECT_EQ(listing(dir), c.files);
  if (held.fifo_reader >= 0) {
    char byte;
    EXPECT_LE(::read(held.fifo_reader, &byte, 1), 0) << "bytes were written into the FIFO";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileWorld, ::testing::ValuesIn(whole_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A current directory deeper than PATH_MAX ----------------------------------

// 25 levels of 200-character names below a temporary directory, made and
// removed by descriptor, since no path names the deepest one.
class DeepDirectory : public ::testing::Test {
 protected:
  static constexpr int levels = 25;
  const std::string part = std::string(200, 'd');
  TempDir top;
  int deepest = -1;

  void SetUp() override {
    int at = ::open(top.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    for (int level = 0; level < levels; ++level) {
      ASSERT_EQ(::mkdirat(at, part.c_str(), 0755), 0) << std::strerror(errno);
      int below = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(at);
      at = below;
      ASSERT_GE(at, 0) << std::strerror(errno);
    }
    deepest = at;
  }

  void TearDown() override {
    if (deepest >= 0) ::close(deepest);
    int fd = ::open(top.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    remove_below(fd);
    ::close(fd);
  }

  // Empties the directory `fd` names, one level at a time by descriptor.
  static void remove_below(int fd) {
    for (const auto& [name, what] : listing_at(fd)) {
      if (what == "<directory>") {
        int below = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below >= 0) {
          remove_below(below);
          ::close(below);
        }
        ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
      } else {
        ::unlinkat(fd, name.c_str(), 0);
      }
    }
  }

  void write_deep(const char* name, const std::string& bytes) {
    int fd = ::openat(deepest, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
};

TEST_F(DeepDirectory, TypicalRunWritesItsFilesThere) {
  ASSERT_GT(levels * (part.size() + 1), static_cast<std::size_t>(PATH_MAX));
  write_deep("VOTE", test::old_subject_list);
  RunOptions options{.input = typical_input};
  options.before_exec = [this] {
    if (::chdir(top.path.c_str()) != 0) return false;
    for (int level = 0; level < levels; ++level)
      if (::chdir(part.c_str()) != 0) return false;
    return true;
  };
  const test::RunResult result = test::run_program(options);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(masked(result.output), test::typical_output);
  EXPECT_EQ(listing_at(deepest), typical_files());
}

// ---- Signals while blocked -----------------------------------------------------

struct SignalCase {
  int signal;
  int status;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << "signal " << c.signal; }

std::string signal_name(const ::testing::TestParamInfo<SignalCase>& info) {
  switch (info.param.signal) {
    case SIGTERM: return "Term";
    case SIGHUP: return "HangUp";
    case SIGINT: return "Interrupt";
    default: return "Signal" + std::to_string(info.param.signal);
  }
}

void expect_ends_with(StartedProgram& program, int status, bool read_output = true) {
  ASSERT_TRUE(program.wait_for_exit(test::outer_limit, read_output))
      << "it did not end after the signal (in system call " << program.blocked_syscall() << ")";
  EXPECT_EQ(program.status(), status);
  EXPECT_FALSE(program.result().by_signal) << "it died of the signal instead of ending itself";
}

// Standard output a pipe that nobody reads, and a line refused again and
// again until the pipe is full: the program waits for the pipe (in write(), or
// in poll() for room, since its input, a file, never makes it wait) and the
// signal must still end it.
class SignalWhileOutputIsFull : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalWhileOutputIsFull, EndsTheProgram) {
  std::string input;
  for (int i = 0; i < 10000; ++i) input += "a,b\r";  // ~350 KB of "Redo from start"
  TempDir dir;
  StartedProgram program({.input = input, .directory = dir.path});
  ASSERT_TRUE(test::wait_until([&] { return program.ended() || program.output_pipe_full(); }));
  std::vector<long> waits_for_output = test::reading_syscalls();
  waits_for_output.push_back(SYS_write);
  wait_until_blocked(program, waits_for_output, "a blocked write");
  if (HasFatalFailure()) return;
  program.signal(GetParam().signal);
  expect_ends_with(program, GetParam().status, false);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileOutputIsFull,
                         ::testing::Values(SignalCase{SIGTERM, 143}, SignalCase{SIGHUP, 129},
                                           SignalCase{SIGINT, 130}),
                         signal_name);

// Standard input a pipe that stays open, the program blocked reading in the
// middle of a line: the signal ends it at once, and nothing more comes out,
// not even the line typed so far.
class SignalWhileReadingInput : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalWhileReadingInput, EndsTheProgramWithoutAnotherByte) {
  TempDir dir;
  StartedProgram program({.input = input_lines({"Best pizza", "2"}) + "Which pi",
                          .directory = dir.path,
                          .input_pipe = true});
  wait_until_blocked(program, test::reading_syscalls(), "a blocked read");
  if (HasFatalFailure()) return;
  program.read_output();  // all that it wrote before it blocked is in the pipe
  const std::string before = program.output();
  EXPECT_EQ(before, test::typical_output.substr(0, test::typical_output.find("Which pizza\r\n")));
  program.signal(GetParam().signal);
  expect_ends_with(program, GetParam().status);
  EXPECT_EQ(hex(program.output().substr(before.size())), "") << "bytes after the signal";
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileReadingInput,
                         ::testing::Values(SignalCase{SIGTERM, 143}, SignalCase{SIGHUP, 129}),
                         signal_name);

// ---- A signal mask inherited from the parent -----------------------------------

// A step for the child that blocks `signals` before it runs the program, as a
// parent that blocked them passes its mask on.
std::function<bool()> blocking(std::vector<int> signals) {
  return [signals] {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    return ::sigprocmask(SIG_BLOCK, &set, nullptr) == 0;
  };
}

// The program blocked reading in the middle of a line, as in
// SignalWhileReadingInput.
RunOptions reading_a_line(const TempDir& dir, std::vector<int> blocked) {
  return {.input = input_lines({"Best pizza", "2"}) + "Which pi",
          .directory = dir.path,
          .input_pipe = true,
          .before_exec = blocking(std::move(blocked))};
}

// A parent that blocked the signal (a service manager, a trap in a script) does
// not keep the program from acting on it: it ends as with nothing blocked.
class SignalBlockedByTheParent : public ::testing::TestWithParam<SignalCase> {
 protected:
  std::string output_after_signal(std::vector<int> blocked) {
    TempDir dir;
    StartedProgram program(reading_a_line(dir, std::move(blocked)));
    wait_until_blocked(program, test::reading_syscalls(), "a blocked read");
    if (HasFatalFailure()) return {};
    program.signal(GetParam().signal);
    expect_ends_with(program, GetParam().status);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    return program.output();
  }
};

TEST_P(SignalBlockedByTheParent, EndsTheProgramAsWhenNotBlocked) {
  const std::string not_blocked = output_after_signal({});
  const std::string blocked = output_after_signal({GetParam().signal});
  EXPECT_EQ(hex(blocked), hex(not_blocked));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalBlockedByTheParent,
                         ::testing::Values(SignalCase{SIGTERM, 143}, SignalCase{SIGINT, 130}),
                         signal_name);

// Of an inherited mask, only the signals the program acts on are let through;
// the others, a fatal one among them, stay blocked. With no terminal in use it
// acts on SIGINT, SIGTERM and SIGHUP alone: the terminal's signals (a new
// size, stopping and going on) stay as they were inherited.
TEST(SignalMask, OnlyTheSignalsTheProgramActsOnAreUnblocked) {
  const std::vector<int> acted_on = {SIGINT, SIGTERM, SIGHUP};
  const std::vector<int> others = {SIGQUIT, SIGUSR1, SIGUSR2, SIGCONT,
                                   SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH};
  std::vector<int> blocked = acted_on;
  blocked.insert(blocked.end(), others.begin(), others.end());
  TempDir dir;
  StartedProgram program(reading_a_line(dir, blocked));
  wait_until_blocked(program, test::reading_syscalls(), "a blocked read");
  if (HasFatalFailure()) return;
  EXPECT_EQ(members(status_mask(program.pid(), "SigBlk")), others);
  program.signal(SIGUSR1);
  ASSERT_TRUE(test::wait_until([&] {
    const sigset_t pending = status_mask(program.pid(), "ShdPnd");
    return sigismember(&pending, SIGUSR1) == 1;
  })) << "SIGUSR1 did not stay pending";
  EXPECT_FALSE(program.ended()) << "a blocked SIGUSR1 ended it";
  program.signal(SIGTERM);
  expect_ends_with(program, 143);
}

// ---- The directory lock --------------------------------------------------------

// The advisory lock on the run's directory, held by the test as another run
// of the program would hold it while it writes its files.
struct DirectoryLock {
  int fd = -1;
  explicit DirectoryLock(const std::filesystem::path& directory) {
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  }
  ~DirectoryLock() { release(); }
  void release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A wait for the lock: a timed sleep or poll between tries, or flock() itself.
const std::vector<long> lock_waits = {
    SYS_ppoll, SYS_nanosleep, SYS_clock_nanosleep, SYS_flock,
#ifdef SYS_poll
    SYS_poll,
#endif
};

class DirectoryLocked : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(DirectoryLocked, SignalWhileWaitingForTheLockWritesNothing) {
  DirectoryLock lock(dir.path);
  StartedProgram program({.input = typical_input, .directory = dir.path});
  wait_until_blocked(program, lock_waits, "a wait for the directory lock");
  if (HasFatalFailure()) return;
  program.signal(SIGTERM);
  expect_ends_with(program, 143);
  EXPECT_EQ(listing(dir), Listing{});
}

TEST_F(DirectoryLocked, RunGoesOnOnceTheLockIsReleased) {
  dir.write("VOTE", test::old_subject_list);
  DirectoryLock lock(dir.path);
  StartedProgram program({.input = typical_input, .directory = dir.path});
  wait_until_blocked(program, lock_waits, "a wait for the directory lock");
  EXPECT_EQ(visible(listing(dir)), Listing({{"VOTE", test::old_subject_list}}))
      << "a file took its name while locked";
  lock.release();
  ASSERT_TRUE(program.wait_for_exit(test::outer_limit))
      << "it did not end after the lock was released";
  EXPECT_EQ(program.status(), 0);
  EXPECT_EQ(masked(program.output()), test::typical_output);
  EXPECT_EQ(listing(dir), typical_files());
}

// The wait sleeps in flock() itself, which the holder's release wakes at
// once, not in pauses between tries.
TEST_F(DirectoryLocked, WaitSleepsInTheLockItself) {
  dir.write("VOTE", test::old_subject_list);
  DirectoryLock lock(dir.path);
  StartedProgram program({.input = typical_input, .directory = dir.path});
  wait_until_blocked(program, {SYS_flock}, "a sleep in flock()");
  if (HasFatalFailure()) return;
  lock.release();
  ASSERT_TRUE(program.wait_for_exit(test::outer_limit))
      << "it did not end after the lock was released";
  EXPECT_EQ(program.status(), 0);
  EXPECT_EQ(listing(dir), typical_files());
}

// The program gives up after about 10 s, whatever the parent did with the
// signal that ends the wait: the timer's SIGALRM blocked or ignored.
struct AlarmCase {
  const char* name;
  std::function<bool()> before_exec;
};

void PrintTo(const AlarmCase& c, std::ostream* out) { *out << c.name; }

class LockNeverReleased : public ::testing::TestWithParam<AlarmCase> {};

TEST_P(LockNeverReleased, IsPermissionDenied) {
  TempDir dir;
  DirectoryLock lock(dir.path);
  StartedProgram program(
      {.input = typical_input, .directory = dir.path, .before_exec = GetParam().before_exec});
  ASSERT_TRUE(program.wait_for_exit(test::outer_limit)) << "it still waits for the lock";
  EXPECT_EQ(program.status(), 70);
  EXPECT_EQ(masked(program.output()), test::typical_output + report("Permission denied"));
  EXPECT_EQ(listing(dir), Listing{});
}

INSTANTIATE_TEST_SUITE_P(
    ParentsAlarm, LockNeverReleased,
    ::testing::Values(AlarmCase{"AsFromAShell", nullptr},
                      AlarmCase{"AlarmBlocked", blocking({SIGALRM})},
                      AlarmCase{"AlarmIgnored",
                                [] { return std::signal(SIGALRM, SIG_IGN) != SIG_ERR; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallygen
