// The write step of whole runs in a world that fails it: locks held by other
// programs, a full disk in the middle of a file or of the append, a list left
// torn by a crash, a directory that cannot be read, a umask that takes the
// owner's write bit, a device that takes no output, signals while it waits.
// Each run either writes the subject whole or leaves the files as they were,
// and never leaves a temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/blocked.h"
#include "support/listing.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using namespace std::chrono_literals;
using test::hex;
using test::Listing;
using test::listing;
using test::masked;
using test::nobody;
using test::report;
using test::RunOptions;
using test::StartedProgram;
using test::TempDir;

const std::string typical_s = test::from_hex(test::typical_s_file);
const std::string typical_p = test::from_hex(test::typical_p_file);
const std::string typical_list = test::from_hex(test::typical_subject_list);
const std::string old_list = test::old_subject_list;

// Another subject under the same identifier, listed already.
const std::string old_u = "[Voted]\r\n", old_s = " 3 \r\n 1 \r\n 4 \r\n";
const std::string old_p = " 0 \r\n 3 \r\nRed\r\nGreen\r\nBlue\r\n";
const std::string listed_old_subject = "[7] - Old colours\r\n";
// Four lines, longer than the typical P file.
const std::string long_list =
    "[1] - Old topic\r\n[2] - Old topic\r\n[3] - Old topic\r\n[4] - Old topic\r\n";

std::string input_with_identifier(const std::string& identifier) {
  std::vector<std::string> replies = test::typical_replies;
  replies.back() = identifier;
  return test::input_lines(replies);
}

std::string output_with_identifier(const std::string& identifier) {
  std::string output = test::typical_output;
  const std::string typed = "Number of the Vote File? 7";
  return output.replace(output.rfind(typed), typed.size(),
                        "Number of the Vote File? " + identifier);
}

Listing typical_files(const std::string& list = typical_list) {
  return {{"VOTE.U7", ""}, {"VOTE.S7", typical_s}, {"VOTE.P7", typical_p}, {"VOTE", list}};
}

Listing old_subject() {
  return {{"VOTE.U7", old_u}, {"VOTE.S7", old_s}, {"VOTE.P7", old_p}, {"VOTE", listed_old_subject}};
}

// The old subject's files with `list` for the list.
Listing old_files_with_list(const std::string& list) {
  Listing files = old_subject();
  files["VOTE"] = list;
  return files;
}

Listing old_files_without_list() {
  Listing files = old_subject();
  files.erase("VOTE");
  return files;
}

// What a case holds for the length of the run: locks, as another program
// that uses the files would hold them.
struct Held {
  std::vector<int> descriptors;
  ~Held() {
    for (int fd : descriptors) ::close(fd);
  }
  void lock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    descriptors.push_back(fd);
  }
};

struct WholeRun {
  const char* name;
  Listing before{};                                          // the directory's files before the run
  std::vector<std::pair<const char*, const char*>> links{};  // name, target: symbolic links
  std::vector<const char*> locked{};  // held locked by another program ("." the directory)
  const char* identifier = "7";       // the last reply
  std::optional<rlim_t> file_size_limit{};
  std::optional<mode_t> umask{};
  bool by_ordinary_user = false;  // run as nobody, who owns the directory's files
  std::optional<mode_t> directory_mode{};
  int status;
  std::string report{};  // the error report's message, when there is one
  Listing after;         // everything in the directory afterwards
};

void PrintTo(const WholeRun& c, std::ostream* out) { *out << c.name; }

const WholeRun whole_runs[] = {
    // A crash while the last append reached the disk left its new size with
    // NUL bytes for data: the next line starts where the text ends.
    {.name = "ListEndingInNulBytesFromACrash",
     .before = {{"VOTE", old_list + std::string(18, '\0')}},
     .status = 0,
     .after = typical_files()},
    // The append's end mark and what follows it are cut away first.
    {.name = "ListEndingInAnEndMarkAndStaleBytes",
     .before = {{"VOTE", old_list + "\x1A" + "stale"}},
     .status = 0,
     .after = typical_files()},
    // A file size limit below the step's record: the commit cannot begin, and
    // everything stays as it was, not a torn line that the next run's would
    // be glued to.
    {.name = "FileSizeLimitInsideTheAppend",
     .before = {{"VOTE", long_list}},
     .file_size_limit = long_list.size() + 7,
     .status = 61,
     .report = "Disk full",
     .after = {{"VOTE", long_list}}},
    {.name = "FileSizeLimitInsideTheAppendOverAnEndMark",
     .before = {{"VOTE", long_list + "\x1A" + "stale"}},
     .file_size_limit = long_list.size() + 7,
     .status = 61,
     .report = "Disk full",
     .after = {{"VOTE", long_list + "\x1A" + "stale"}}},
    // Full in the middle of the P file: the listed subject keeps all of its
    // old files, none half-written, none mixed with the new ones.
    {.name = "FileSizeLimitWhileReplacingASubject",
     .before = old_subject(),
     .file_size_limit = 20,
     .status = 61,
     .report = "Disk full",
     .after = old_subject()},
    {.name = "ReplacingASubject",
     .before = old_subject(),
     .status = 0,
     .after = typical_files(listed_old_subject + "[7] - Best pizza\r\n")},
    // Another program's lock on a file of the step: 70 after 10 s, nothing written.
    {.name = "PFileLockedByAnotherProgram",
     .before = {{"VOTE", old_list}, {"VOTE.P7", old_p}},
     .locked = {"VOTE.P7"},
     .status = 70,
     .report = "Permission denied",
     .after = {{"VOTE", old_list}, {"VOTE.P7", old_p}}},
    {.name = "ListLockedByAnotherProgram",
     .before = {{"VOTE", old_list}},
     .locked = {"VOTE"},
     .status = 70,
     .report = "Permission denied",
     .after = {{"VOTE", old_list}}},
    // The name rules refuse the identifier before any lock is waited for.
    {.name = "BadNameWhileTheDirectoryIsLocked",
     .before = {{"VOTE", old_list}},
     .locked = {"."},
     .identifier = "a.b",
     .status = 64,
     .report = "Bad file name",
     .after = {{"VOTE", old_list}}},
    // A directory the user may write and search but not read: the list is
    // the lock instead, so runs still take turns.
    {.name = "UnreadableDirectory",
     .before = {{"VOTE", old_list}},
     .by_ordinary_user = true,
     .directory_mode = 0333,
     .status = 0,
     .after = typical_files()},
    {.name = "UnreadableDirectoryWithoutAList",
     .by_ordinary_user = true,
     .directory_mode = 0333,
     .status = 0,
     .after = typical_files("[7] - Best pizza\r\n")},
    {.name = "UnreadableDirectoryListLocked",
     .before = {{"VOTE", old_list}},
     .locked = {"VOTE"},
     .by_ordinary_user = true,
     .directory_mode = 0333,
     .status = 70,
     .report = "Permission denied",
     .after = {{"VOTE", old_list}}},
    // The list made to be the lock goes again when the step gives up.
    {.name = "UnreadableDirectoryWithoutAListPFileLocked",
     .before = {{"VOTE.P7", old_p}},
     .locked = {"VOTE.P7"},
     .by_ordinary_user = true,
     .directory_mode = 0333,
     .status = 70,
     .report = "Permission denied",
     .after = {{"VOTE.P7", old_p}}},
    // Refusals that come before anything is written: the list a link into a
    // missing directory, a directory the user may not write where the list
    // must be made.
    {.name = "ListALinkIntoAMissingDirectory",
     .before = old_files_without_list(),
     .links = {{"VOTE", "missing/VOTE"}},
     .status = 76,
     .report = "Path not found",
     .after = old_files_with_list("<symlink missing/VOTE>")},
    {.name = "UnwritableDirectoryWithoutAList",
     .before = old_files_without_list(),
     .by_ordinary_user = true,
     .directory_mode = 0555,
     .status = 75,
     .report = "Path/File access error",
     .after = old_files_without_list()},
    // A umask without the owner's write bit: the files are made read-only, as
    // `echo x > f` makes them, and written all the same.
    {.name = "UmaskWithoutTheOwnersWriteBit",
     .before = {{"VOTE", old_list}},
     .umask = 0222,
     .by_ordinary_user = true,
     .status = 0,
     .after = typical_files()},
};

class WriteStepWorld : public ::testing::TestWithParam<WholeRun> {};

TEST_P(WriteStepWorld, WholeRun) {
  const WholeRun& c = GetParam();
  if (c.by_ordinary_user && ::geteuid() != 0)
    GTEST_SKIP() << "the files are handed to nobody, who makes the run: that needs root";
  std::optional<test::ProgramForUser> copy;
  if (c.by_ordinary_user) {
    copy.emplace(nobody);
    if (!copy->unusable().empty()) GTEST_SKIP() << copy->unusable();
  }
  TempDir dir;
  for (const auto& [name, bytes] : c.before) dir.write(name, bytes);
  for (const auto& [name, target] : c.links)
    std::filesystem::create_symlink(target, dir.path / name);
  if (c.by_ordinary_user) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
      ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(dir.path.c_str(), nobody, nobody), 0);
  }
  if (c.directory_mode) {
    ASSERT_EQ(::chown(dir.path.c_str(), 0, 0), 0);  // so that the mode is what holds
    ASSERT_EQ(::chmod(dir.path.c_str(), *c.directory_mode), 0);
  }
  Held held;
  for (const char* path : c.locked) held.lock(dir.path / path);
  if (HasFatalFailure()) return;

  RunOptions options{.input = input_with_identifier(c.identifier),
                     .program = copy ? copy->program() : std::filesystem::path(),
                     .directory = dir.path};
  options.file_size_limit = c.file_size_limit;
  options.before_exec = [&c] {
    if (c.umask) ::umask(*c.umask);
    return !c.by_ordinary_user || test::become_user(nobody);
  };
  const test::RunResult result = test::run_program(options);
  ::chmod(dir.path.c_str(), 0700);
  ASSERT_TRUE(result.finished) << "it still ran after " << test::outer_limit.count()
                               << " s; output: " << hex(result.output);
  EXPECT_EQ(result.status, c.status);
  std::string output = output_with_identifier(c.identifier);
  if (!c.report.empty()) output += report(c.report);
  EXPECT_EQ(masked(result.output), output);
  EXPECT_EQ(listing(dir), c.after);
  if (c.umask) {
    for (const char* name : {"VOTE.U7", "VOTE.S7", "VOTE.P7"})
      EXPECT_EQ(std::filesystem::status(dir.path / name).permissions(),
                std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                    std::filesystem::perms::others_read)
          << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteStepWorld, ::testing::ValuesIn(whole_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Signals while the step waits ------------------------------------------------

// A wait: a timed sleep or poll between tries of a lock, poll() for a device
// to take output, or a blocking call itself.
const std::vector<long> waits = {
    SYS_ppoll, SYS_nanosleep, SYS_clock_nanosleep, SYS_flock, SYS_write,
#ifdef SYS_poll
    SYS_poll,
#endif
};

void wait_until_waiting(StartedProgram& program, const std::string& what) {
  test::wait_until_blocked(program, waits, what);
}

// A new window size every 2 s while the directory stays locked: the 10 s run
// from the first try all the same, and the run gives up with 70 (within the
// outer limit, however many signals that takes).
TEST(WriteStepSignals, SignalsDoNotRestartTheTenSecondsOfTheLockWait) {
  TempDir dir;
  dir.write("VOTE", old_list);
  Held held;
  held.lock(dir.path);
  StartedProgram program(
      {.input = test::input_lines(test::typical_replies), .directory = dir.path});
  wait_until_waiting(program, "the lock wait");
  if (HasFatalFailure()) return;
  const auto give_up = std::chrono::steady_clock::now() + test::outer_limit;
  while (!program.ended() && std::chrono::steady_clock::now() < give_up) {
    program.signal(SIGWINCH);
    test::wait_until([&] { return program.ended(); }, 2s);
  }
  ASSERT_TRUE(program.ended()) << "it still waits for the lock after " << test::outer_limit.count()
                               << " s of signals";
  EXPECT_EQ(program.status(), 70);
  EXPECT_EQ(listing(dir), Listing({{"VOTE", old_list}}));
}

// The S file a link to a terminal whose output is stopped (as by Ctrl-S): the
// run waits for it with the signals watched, and a signal that ends the
// program ends it there, with nothing of the step renamed or appended.
TEST(WriteStepSignals, SignalEndsTheWaitForADeviceThatTakesNoOutput) {
  struct Case {
    int signal, status;
  } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}};
  for (const Case& c : cases) {
    int master = -1, slave = -1;
    char name[64] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::tcflow(slave, TCOOFF), 0) << std::strerror(errno);
    TempDir dir;
    dir.write("VOTE", old_list);
    std::filesystem::create_symlink(name, dir.path / "VOTE.S7");
    StartedProgram program(
        {.input = test::input_lines(test::typical_replies), .directory = dir.path});
    wait_until_waiting(program, "the write to the stopped terminal");
    if (!HasFatalFailure()) {
      program.signal(c.signal);
      EXPECT_TRUE(program.wait_for_exit(test::outer_limit))
          << "signal " << c.signal << " did not end it";
      EXPECT_EQ(program.status(), c.status);
      EXPECT_EQ(listing(dir),
                Listing({{"VOTE", old_list}, {"VOTE.S7", "<symlink " + std::string(name) + ">"}}));
    }
    ::close(slave);
    ::close(master);
  }
}

}  // namespace
}  // namespace tallygen
