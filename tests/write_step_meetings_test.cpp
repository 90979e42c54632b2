// The write step meeting others while it runs: another program that appends
// to the list, or replaces it, while the run waits for the list's lock; locks
// that fail (flock refused, or no lock of any kind); other users beside the
// step's temporary files and names planted for them; a file's ACL and
// attributes, which its replacement keeps; a list whose text ends long before
// the file does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/blocked.h"
#include "support/listing.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/strace_log.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using namespace std::chrono_literals;
using test::Listing;
using test::listing;
using test::RunOptions;
using test::StartedProgram;
using test::TempDir;

const std::string typical_input = test::input_lines(test::typical_replies);
const std::string typical_s = test::from_hex(test::typical_s_file);
const std::string typical_p = test::from_hex(test::typical_p_file);
const std::string typical_line = "[7] - Best pizza\r\n";
const std::string old_list = test::old_subject_list;

// Another subject under the same identifier, listed already.
const std::string old_u = "[Voted]\r\n", old_s = " 3 \r\n 1 \r\n 4 \r\n";
const std::string old_p = " 0 \r\n 3 \r\nRed\r\nGreen\r\nBlue\r\n";
const std::string listed_old_subject = "[7] - Old colours\r\n";

constexpr uid_t another_user = 1234;

Listing typical_files(const std::string& list) {
  return {{"VOTE.U7", ""}, {"VOTE.S7", typical_s}, {"VOTE.P7", typical_p}, {"VOTE", list}};
}

// A descriptor of the test's, closed when it goes.
struct Handle {
  int fd = -1;
  explicit Handle(const std::filesystem::path& path, int flags = O_RDONLY)
      : fd(::open(path.c_str(), flags | O_CLOEXEC)) {
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  }
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::string text() const {
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
      bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
  }
};

ino_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string input_with_topic(const std::string& topic) {
  std::vector<std::string> replies = test::typical_replies;
  replies.front() = topic;
  return test::input_lines(replies);
}

// ---- The list changed while the run waits for its lock --------------------------

const std::string other_line = "[9] - Another program's line\r\n";
const std::string rewritten_list = "[5] - Rewritten list\r\n[6] - By an editor\r\n";

struct Meanwhile {
  const char* name;
  // What another program does while it holds the list's lock (`held`, the
  // list opened for appending).
  void (*change)(const TempDir& dir, int held);
  std::string list_after;        // VOTE afterwards
  std::string first_file_after;  // the file VOTE named at the start, afterwards
};

void PrintTo(const Meanwhile& c, std::ostream* out) { *out << c.name; }

void append_other_line(const TempDir&, int held) {
  ASSERT_EQ(::write(held, other_line.data(), other_line.size()),
            static_cast<ssize_t>(other_line.size()));
}

// As an editor saves: the new text under another name, renamed onto the list.
void rename_a_new_list_over(const TempDir& dir, int) {
  dir.write("VOTE.new", rewritten_list);
  ASSERT_EQ(::rename((dir.path / "VOTE.new").c_str(), (dir.path / "VOTE").c_str()), 0);
}

const Meanwhile meanwhiles[] = {
    {"AnotherProgramAppends", append_other_line, old_list + other_line + typical_line,
     old_list + other_line + typical_line},
    {"ListRenamedOver", rename_a_new_list_over, rewritten_list + typical_line, old_list},
};

class ListChangedWhileTheRunWaits : public ::testing::TestWithParam<Meanwhile> {};

// The run has opened the list and sits in the wait for its lock: the line
// goes at the end of the list as it is once the lock is had, in the file the
// name leads to then.
TEST_P(ListChangedWhileTheRunWaits, LineGoesAtTheEndOfTheListItLocked) {
  TempDir dir;
  dir.write("VOTE", old_list);
  Handle held(dir.path / "VOTE", O_RDWR | O_APPEND);
  Handle first(dir.path / "VOTE");
  ASSERT_EQ(::flock(held.fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  StartedProgram program({.input = typical_input, .directory = dir.path});
  test::wait_until_blocked(program, {SYS_flock}, "the wait for the list's lock");
  if (HasFatalFailure()) return;
  GetParam().change(dir, held.fd);
  held.close();
  ASSERT_TRUE(program.wait_for_exit(20s)) << "it did not end once the lock was let go";
  EXPECT_EQ(program.status(), 0);
  EXPECT_EQ(listing(dir), typical_files(GetParam().list_after));
  EXPECT_EQ(first.text(), GetParam().first_file_after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListChangedWhileTheRunWaits, ::testing::ValuesIn(meanwhiles),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Locks that fail --------------------------------------------------------------

// strace as the wrapper of a run, making the calls fail as `injections` say.
std::vector<std::string> failing(const std::string& strace,
                                 const std::vector<std::string>& injections) {
  std::vector<std::string> wrapper = {strace, "-f", "-qq", "-o", "/dev/null"};
  for (const std::string& injection : injections) {
    wrapper.push_back("-e");
    wrapper.push_back("inject=" + injection);
  }
  return wrapper;
}

// flock() refused with EBADF, as for a directory on NFS: two runs with one
// identifier take turns by an fcntl lock on the list, which another program
// holds meanwhile and appends under. Falling back says nothing.
TEST(LockFailures, RunsTakeTurnsByAnFcntlLockWhereFlockFails) {
  const std::string strace = test::strace_program();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  TempDir dir;
  dir.write("VOTE", old_list);
  Handle held(dir.path / "VOTE", O_RDWR | O_APPEND);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(held.fd, F_OFD_SETLK, &whole), 0) << std::strerror(errno);
  const std::vector<std::string> topics = {"Best pizza", "Best pasta"};
  std::vector<std::unique_ptr<StartedProgram>> runs;
  for (const std::string& topic : topics)
    runs.push_back(std::make_unique<StartedProgram>(
        RunOptions{.input = input_with_topic(topic),
                   .directory = dir.path,
                   .capture_error_output = true,
                   .wrapper = failing(strace, {"flock:error=EBADF"})}));
  for (auto& run : runs) test::wait_until_blocked(*run, {SYS_fcntl}, "the wait for an fcntl lock");
  if (HasFatalFailure()) return;
  append_other_line(dir, held.fd);
  held.close();
  for (auto& run : runs) {
    ASSERT_TRUE(run->wait_for_exit(20s)) << "a run did not end once the lock was let go";
    EXPECT_EQ(run->status(), 0);
    EXPECT_EQ(run->result().error_output, "");
  }
  const std::string pizza = "[7] - Best pizza\r\n", pasta = "[7] - Best pasta\r\n";
  const Listing left = listing(dir);
  if (left != typical_files(old_list + other_line + pasta + pizza)) {
    EXPECT_EQ(left, typical_files(old_list + other_line + pizza + pasta));
  }
}

// No lock of any kind (flock and fcntl both say ENOLCK): the run writes its
// files all the same, as on a system of one user, and says so once on
// standard error.
TEST(LockFailures, RunWithoutAnyLockSaysSo) {
  const std::string strace = test::strace_program();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  TempDir dir;
  dir.write("VOTE", old_list);
  const test::RunResult result =
      test::run_program({.input = typical_input,
                         .directory = dir.path,
                         .capture_error_output = true,
                         .wrapper = failing(strace, {"flock:error=ENOLCK", "fcntl:error=ENOLCK"})});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, test::typical_output);
  EXPECT_EQ(listing(dir), typical_files(old_list + typical_line));
  EXPECT_EQ(result.error_output,
            "tallygen: no file locks here: the files were written without taking turns with other "
            "runs\n");
}

// ---- The step's temporary files ---------------------------------------------------

// The names of the step's temporary files for `target` in the directory.
std::vector<std::string> temporaries_of(const TempDir& dir, const std::string& target) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : listing(dir))
    if (name.starts_with("." + target + ".") && name.ends_with(".tmp")) names.push_back(name);
  return names;
}

// Whether nobody, another user, can open the file so.
bool nobody_opens(const std::filesystem::path& path, int flags) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!test::become_nobody()) ::_exit(2);
    ::_exit(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK) >= 0 ? 0 : 1);
  }
  int raw = 0;
  ::waitpid(child, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) != 2) << "the child could not become nobody";
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// While the run waits for the directory's lock its new versions are written,
// in a shared sticky directory: each has its file's owner and no permission
// bit that file lacks, and another user can open none.
TEST(TemporaryFiles, AreTheFilesOwnersAndNoWiderWhileTheRunWaits) {
  if (::geteuid() != 0) GTEST_SKIP() << "the P file is given to another user: that needs root";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 01777), 0);
  dir.write("VOTE", old_list);
  ASSERT_EQ(::chmod((dir.path / "VOTE").c_str(), 0644), 0);
  dir.write("VOTE.P7", old_p);
  ASSERT_EQ(::chown((dir.path / "VOTE.P7").c_str(), another_user, another_user), 0);
  ASSERT_EQ(::chmod((dir.path / "VOTE.P7").c_str(), 0600), 0);
  Handle directory(dir.path, O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(directory.fd, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  StartedProgram program({.input = typical_input, .directory = dir.path});
  test::wait_until_blocked(program, {SYS_flock}, "the wait for the directory's lock");
  if (HasFatalFailure()) return;
  const std::vector<std::string> names = temporaries_of(dir, "VOTE.P7");
  ASSERT_EQ(names.size(), 1u) << "the P file's new version is not written before the lock";
  const std::filesystem::path temporary = dir.path / names.front();
  struct stat info {};
  ASSERT_EQ(::lstat(temporary.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777 & ~0600u, 0u) << std::oct << (info.st_mode & 07777);
  EXPECT_EQ(info.st_uid, another_user);
  EXPECT_EQ(info.st_gid, another_user);
  EXPECT_TRUE(nobody_opens(dir.path / "VOTE", O_RDONLY)) << "nobody cannot reach the directory";
  EXPECT_FALSE(nobody_opens(temporary, O_RDONLY));
  EXPECT_FALSE(nobody_opens(temporary, O_WRONLY));
  directory.close();
  ASSERT_TRUE(program.wait_for_exit(20s)) << "it did not end once the lock was let go";
  EXPECT_EQ(program.status(), 0);
  EXPECT_EQ(listing(dir), typical_files(old_list + typical_line));
  ASSERT_EQ(::lstat((dir.path / "VOTE.P7").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, another_user);
}

pid_t a_dead_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Names planted beside the subject's files, as another user may in a shared
// directory: links to a file of theirs and FIFOs, under the temporary files'
// old fixed names and under their present pattern (with this run's process
// number, a dead run's, init's). None is followed, opened or removed, and the
// subject's files are replaced as without them.
TEST(TemporaryFiles, PlantedNamesChangeNothing) {
  TempDir dir, elsewhere;
  elsewhere.write("victim", "theirs\r\n");
  const std::string victim = (elsewhere.path / "victim").string();
  for (const auto& [name, bytes] : Listing{{"VOTE.U7", old_u},
                                           {"VOTE.S7", old_s},
                                           {"VOTE.P7", old_p},
                                           {"VOTE", listed_old_subject}})
    dir.write(name, bytes);
  const ino_t s_before = inode_of(dir.path / "VOTE.S7"), p_before = inode_of(dir.path / "VOTE.P7");
  StartedProgram program({.directory = dir.path, .input_pipe = true});
  const std::string own = std::to_string(program.pid()), dead = std::to_string(a_dead_process());
  const struct {
    std::string name;
    bool fifo;
  } planted[] = {
      {".VOTE.U7.tmp", false},
      {".VOTE.S7.tmp", true},
      {".VOTE.P7.tmp", false},
      {".VOTE.S7." + own + "-aaaaaaaa.tmp", true},
      {".VOTE.P7." + own + "-bbbbbbbb.tmp", false},
      {".VOTE.S7." + dead + "-cccccccc.tmp", true},
      {".VOTE.P7." + dead + "-dddddddd.tmp", false},
      {".VOTE.U7.1-eeeeeeee.tmp", false},
  };
  Listing expected = typical_files(listed_old_subject + typical_line);
  for (const auto& [name, fifo] : planted) {
    const std::filesystem::path path = dir.path / name;
    if (fifo)
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
    else
      std::filesystem::create_symlink(victim, path);
    expected[name] = fifo ? "<fifo>" : "<symlink " + victim + ">";
  }
  program.write_input(typical_input);
  program.close_input();
  ASSERT_TRUE(program.wait_for_exit(20s));
  EXPECT_EQ(program.status(), 0);
  EXPECT_EQ(listing(dir), expected);
  EXPECT_EQ(elsewhere.read("victim"), "theirs\r\n");
  EXPECT_NE(inode_of(dir.path / "VOTE.S7"), s_before) << "VOTE.S7 was written in place";
  EXPECT_NE(inode_of(dir.path / "VOTE.P7"), p_before) << "VOTE.P7 was written in place";
}

// An access ACL in the kernel's form: a version, then each entry's tag,
// permission bits and identifier, little-endian, sorted by tag and identifier.
std::string access_acl(const std::vector<std::array<std::uint32_t, 3>>& entries) {
  std::string bytes;
  auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(2, 4);
  for (const auto& [tag, permissions, id] : entries) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  }
  return bytes;
}

std::string attribute(const std::filesystem::path& path, const char* name) {
  std::string value(4096, '\0');
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return value;
}

// A file shared with a second user through an ACL entry, and with an
// attribute of its own: its new version keeps both.
TEST(TemporaryFiles, AReplacedFileKeepsItsAclAndAttributes) {
  constexpr std::uint32_t none = 0xFFFFFFFF;  // the identifier of an entry for no one named
  const std::string acl = access_acl({{0x01, 6, none},          // the owner: rw
                                      {0x02, 6, another_user},  // a second user: rw
                                      {0x04, 4, none},          // the group: r
                                      {0x10, 6, none},          // the mask: rw
                                      {0x20, 4, none}});        // others: r
  const std::string note = "kept by the sysop";
  TempDir dir;
  dir.write("VOTE", old_list);
  dir.write("VOTE.S7", old_s);
  const std::filesystem::path s_file = dir.path / "VOTE.S7";
  if (::setxattr(s_file.c_str(), "user.tallygen.note", note.data(), note.size(), 0) != 0)
    GTEST_SKIP() << "the file system of " << dir.path
                 << " takes no user attributes: " << std::strerror(errno);
  if (::setxattr(s_file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the file system of " << dir.path << " takes no ACL: " << std::strerror(errno);
  const test::RunResult result = test::run_program({.input = typical_input, .directory = dir.path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(listing(dir), typical_files(old_list + typical_line));
  EXPECT_EQ(attribute(s_file, "user.tallygen.note"), note);
  EXPECT_EQ(test::hex(attribute(s_file, "system.posix_acl_access")), test::hex(acl));
}

// ---- The end of the list's text ---------------------------------------------------

struct NulTail {
  const char* name;
  long long bytes;  // NUL bytes after the list's text
  bool sparse;      // a hole made by ftruncate rather than bytes written
};

void PrintTo(const NulTail& c, std::ostream* out) { *out << c.name; }

class ListWithALongNulTail : public ::testing::TestWithParam<NulTail> {};

// The line goes where the text ends, however many NUL bytes follow it, and
// the list is read a few times only (counted by strace, where it is).
TEST_P(ListWithALongNulTail, LineGoesWhereTheTextEndsInAFewReads) {
  const NulTail& c = GetParam();
  TempDir dir, scratch;
  dir.write("VOTE", old_list);
  const std::filesystem::path list = dir.path / "VOTE";
  if (c.sparse)
    std::filesystem::resize_file(list, old_list.size() + static_cast<std::size_t>(c.bytes));
  else
    dir.write("VOTE", old_list + std::string(static_cast<std::size_t>(c.bytes), '\0'));
  RunOptions options{.input = typical_input, .directory = dir.path};
  const std::string strace = test::strace_program(), log = (scratch.path / "log").string();
  if (!strace.empty())
    options.wrapper = {strace, "-f", "-qq", "-y", "-e", "trace=pread64", "-o", log};
  const test::RunResult result = test::run_program(options);
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(std::filesystem::file_size(list), old_list.size() + typical_line.size());
  EXPECT_EQ(listing(dir), typical_files(old_list + typical_line));
  if (strace.empty()) GTEST_SKIP() << "strace is not installed: the reads are not counted";
  std::istringstream lines(test::file_text(log));
  int reads = 0;
  for (std::string line; std::getline(lines, line);)
    reads +=
        line.find(" pread64(") != std::string::npos && line.find("/VOTE>,") != std::string::npos;
  EXPECT_LE(reads, 4) << test::file_text(log);
  std::cout << "[ figures  ] " << c.name << ": " << reads << " reads of VOTE\n";
}

INSTANTIATE_TEST_SUITE_P(Tails, ListWithALongNulTail,
                         ::testing::Values(NulTail{"HundredThousandNulBytes", 100'000, false},
                                           NulTail{"SparseGibibyte", 1LL << 30, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallygen
