// The sysop's commands on vote directories made by real runs, with votes
// added by hand and broken in each way a crash or another program can break
// them: the exact output of --list, --show, --check and --repair, their
// statuses, and what --check leaves alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/subject_report.h"
#include "app/vote_directory.h"
#include "files/step_record.h"
#include "support/blocked.h"
#include "support/layers.h"
#include "support/listing.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using test::input_lines;
using test::run_program;
using test::TempDir;

// Subject 3 (one answer, no question) and the typical subject 7, each made
// by a run of the program, then three votes for 7: two for Cheese, one for
// Pepperoni.
void make_voted_directory(const TempDir& dir) {
  ASSERT_EQ(
      run_program({.input = input_lines({"Old topic", "1", "", "Yes", "3"}), .directory = dir.path})
          .status,
      0);
  ASSERT_EQ(
      run_program({.input = input_lines(test::typical_replies), .directory = dir.path}).status, 0);
  // A fresh VOTE.S7 holds a 0 for each answer. The votes are put in by replacing these lines, in
  // the order of the answers in VOTE.P7: 2 for Cheese, 1 for Pepperoni. VOTE.U7 gets one line per
  // voter, so 3 votes stand beside 3 voters and the directory has no findings.
  dir.write("VOTE.S7", " 2 \r\n 1 \r\n");
  dir.write("VOTE.U7", "Ann\r\nBob\r\nCy\r\n");
}

// Runs the program in the test directory with no input and keeps standard error apart from
// standard output, because the tests check which of the two a message goes to.
test::RunResult sysop(const TempDir& dir, std::vector<std::string> arguments) {
  return run_program(
      {.arguments = std::move(arguments), .directory = dir.path, .capture_error_output = true});
}

// Writes the whole file again with the bytes added at its end. Bytes that hold NULs must come as a
// std::string of known length, as in std::string(5, '\0'); a literal would be cut at its first
// NUL.
void append(const TempDir& dir, const std::string& name, const std::string& bytes) {
  dir.write(name, dir.read(name) + bytes);
}

// The columns are identifier, answers, votes, voters, state and topic. For [7] the votes are the
// sum of VOTE.S7, 2 + 1 = 3, and the voters are the 3 lines of VOTE.U7. This string must be
// defined before broken_directories, which copies it while the file's globals are initialized in
// order.
const std::string voted_list =
    "[3]  1  0  0  ok  Old topic\n"
    "[7]  2  3  3  ok  Best pizza\n";

// One way to break a voted directory, with the exact output expected afterwards. The test that
// uses the expected texts applies each case to a fresh directory, so these texts describe that one
// change alone.
struct Broken {
  // Shown when a case fails, and also compared as text in LookingChangesNothing, which leaves out
  // "S unreadable": renaming that case means changing both places.
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and work on the
  // directory they are given.
  void (*breaking)(const TempDir&);
  std::string list;   // --list's output
  std::string check;  // --check's output; its status is 1 unless it is empty
};

// Columns in the expected lists are as wide as their widest cell, so one long state moves the
// topics of the other rows too: with "empty" in the table, "ok" is followed by three blanks of
// padding and the two that part the columns. LookingChangesNothing applies these cases one after
// another to a single directory, so their order counts as well.
const Broken broken_directories[] = {
    {"none", [](const TempDir&) {}, voted_list, ""},
    {"a subject of no answers, its S file empty",
     [](const TempDir& dir) {
       // With 0 answers the program asks for none, so the replies are the topic, the count, the
       // blank line that ends the question, and the identifier. An empty VOTE.S5 agrees with 0
       // answers and is no finding, unlike the empty VOTE.S7 of the next case.
       run_program({.input = input_lines({"Nothing", "0", "", "5"}), .directory = dir.path});
     },
     voted_list + "[5]  0  0  0  ok  Nothing\n", ""},
    {"S empty", [](const TempDir& dir) { dir.write("VOTE.S7", ""); },
     "[3]  1  0  0  ok     Old topic\n"
     "[7]  -  -  3  empty  Best pizza\n",
     "VOTE:2: [7] is listed but VOTE.S7 is empty\n"},
    {"S missing", [](const TempDir& dir) { std::filesystem::remove(dir.path / "VOTE.S7"); },
     "[3]  1  0  0  ok       Old topic\n"
     "[7]  -  -  3  missing  Best pizza\n",
     "VOTE:2: [7] is listed but VOTE.S7 is missing\n"},
    {"P empty", [](const TempDir& dir) { dir.write("VOTE.P3", ""); },
     "[3]  -  -  0  empty  Old topic\n"
     "[7]  2  3  3  ok     Best pizza\n",
     "VOTE:1: [3] is listed but VOTE.P3 is empty\n"},
    {"S unreadable",
     [](const TempDir& dir) {
       // A directory under the file's name makes reading fail even for root, whom permission bits
       // would not stop. The file has to go first, since a directory cannot be created under a
       // name still in use.
       std::filesystem::remove(dir.path / "VOTE.S7");
       std::filesystem::create_directory(dir.path / "VOTE.S7");
     },
     "[3]  1  0  0  ok          Old topic\n"
     "[7]  -  -  3  unreadable  Best pizza\n",
     "VOTE:2: [7] is listed but VOTE.S7 cannot be read\n"},
    {"S lines not P's answer count", [](const TempDir& dir) { append(dir, "VOTE.S7", " 4 \r\n"); },
     "[3]  1  0  0  ok       Old topic\n"
     "[7]  2  7  3  answers  Best pizza\n",
     "VOTE.S7: 3 counts for the 2 answers of VOTE.P7\n"},
    {"P's counts not its lines", [](const TempDir& dir) { append(dir, "VOTE.P7", "Olives\r\n"); },
     "[3]  1  0  0  ok     Old topic\n"
     "[7]  2  3  3  lines  Best pizza\n",
     "VOTE.P7: 7 lines, but its counts (2 question lines, 2 answers) make 6\n"},
    {"P's counts far beyond its lines",
     [](const TempDir& dir) { dir.write("VOTE.P7", " 0 \r\n 1E+07 \r\nCheese\r\n"); },
     "[3]         1  0  0  ok     Old topic\n"
     "[7]  10000000  3  3  lines  Best pizza\n",
     "VOTE.P7: 3 lines, but its counts (0 question lines, 10000000 answers) make 10000002\n"
     "VOTE.S7: 2 counts for the 10000000 answers of VOTE.P7\n"},
    {"P's count not a number",
     [](const TempDir& dir) { dir.write("VOTE.P3", " 0 \r\n one \r\nYes\r\n"); },
     "[3]  0  0  0  number  Old topic\n"
     "[7]  2  3  3  ok      Best pizza\n",
     "VOTE.P3:2: \" one \" is not a number\n"
     "VOTE.S3: 1 count for the 0 answers of VOTE.P3\n"},
    {"a count not a number", [](const TempDir& dir) { dir.write("VOTE.S7", " 2 \r\n 1x \r\n"); },
     "[3]  1  0  0  ok     Old topic\n"
     "[7]  2  2  3  count  Best pizza\n",
     "VOTE.S7:2: \" 1x \" is not a count\n"},
    {"counts in the exponent form",
     [](const TempDir& dir) { dir.write("VOTE.S7", " 1E+07 \r\n 1.234568E+07 \r\n"); },
     "[3]  1         0  0  ok  Old topic\n"
     "[7]  2  22345680  3  ok  Best pizza\n",
     ""},
    {"a torn list line", [](const TempDir& dir) { append(dir, "VOTE", "[3] - Old t"); },
     "[3]  1  0  0  ok    Old topic\n"
     "[7]  2  3  3  ok    Best pizza\n"
     "[3]  1  0  0  torn  Old t\n",
     "VOTE:3: the line has no CR LF at its end\n"
     "VOTE:3: [3] is listed twice: line 1 names the same files\n"},
    {"a line of no known form", [](const TempDir& dir) { append(dir, "VOTE", "7 - Best\r\n"); },
     voted_list, "VOTE:3: the line is not of the form [ID] - TOPIC\n"},
    {"NUL padding", [](const TempDir& dir) { append(dir, "VOTE", std::string(5, '\0')); },
     voted_list, "VOTE:3: the file ends in 5 NUL bytes (tallygen --repair removes them)\n"},
    {"a 0x1A before the end",
     [](const TempDir& dir) {
       dir.write("VOTE", "[3] - Old topic\r\n\x1A\r\n[7] - Best pizza\r\n");
     },
     voted_list,
     "VOTE:2: an end-of-text byte 0x1A before the end of the file\n"
     "VOTE:2: the line is not of the form [ID] - TOPIC\n"},
    {"a 0x1A at the very end", [](const TempDir& dir) { append(dir, "VOTE", "\x1A"); }, voted_list,
     ""},
    {"listed twice, by another spelling",
     [](const TempDir& dir) {
       // Identifiers 12 and 12345 lead to the same three files. Only those of 12 are written here,
       // and the expected list finds answers and votes for both lines.
       dir.write("VOTE.P12", dir.read("VOTE.P7"));
       // Two zeros, to match the two answers of the copied VOTE.P7; any other number of lines
       // would add a finding about the counts.
       dir.write("VOTE.S12", " 0 \r\n 0 \r\n");
       dir.write("VOTE.U12", "");
       append(dir, "VOTE", "[12] - Twelve\r\n[12345] - The same files\r\n");
     },
     "[3]      1  0  0  ok     Old topic\n"
     "[7]      2  3  3  ok     Best pizza\n"
     "[12]     2  0  0  ok     Twelve\n"
     "[12345]  2  0  0  twice  The same files\n",
     "VOTE:4: [12345] is listed twice: line 3 names the same files\n"},
    {"listed twice", [](const TempDir& dir) { append(dir, "VOTE", "[7] - Best pizza\r\n"); },
     "[3]  1  0  0  ok     Old topic\n"
     "[7]  2  3  3  ok     Best pizza\n"
     "[7]  2  3  3  twice  Best pizza\n",
     "VOTE:3: [7] is listed twice: line 2 names the same files\n"},
    {"an identifier that names no file",
     [](const TempDir& dir) { append(dir, "VOTE", "[a.b] - Dots\r\n"); },
     "[3]    1  0  0  ok    Old topic\n"
     "[7]    2  3  3  ok    Best pizza\n"
     "[a.b]  -  -  0  name  Dots\n",
     "VOTE:3: [a.b] names no file: its identifier breaks the file name rules\n"},
    {"files no line lists",
     [](const TempDir& dir) {
       // There is no VOTE.P9: each leftover file is reported by itself, whether or not its subject
       // is complete, and --list does not show it.
       dir.write("VOTE.S9", " 0 \r\n");
       dir.write("VOTE.U9", "");
     },
     voted_list,
     "VOTE.S9: no line of VOTE lists it\n"
     "VOTE.U9: no line of VOTE lists it\n"},
    {"an unfinished step's record and temporary file",
     [](const TempDir& dir) {
       // The record names no renames and no line, yet its presence is enough for a finding. The
       // temporary file beside it is reported as such, and not as a subject file that no line
       // lists, though VOTE has no [8].
       dir.write(".VOTE.step", "tallygen step 1\n");
       dir.write(".VOTE.S8.999999999-abcdefgh.tmp", " 0 \r\n");
     },
     voted_list,
     ".VOTE.step: the record of an unfinished step (tallygen --repair finishes or discards it)\n"
     ".VOTE.S8.999999999-abcdefgh.tmp: a temporary file of an unfinished step (tallygen --repair "
     "removes it)\n"},
};

// Breaks a fresh directory in each way of the table and compares both reports in full. --list ends
// with 0 even when its rows show damage; --check turns findings into status 1.
TEST(SysopCommands, ListAndCheckEachBrokenDirectory) {
  for (const Broken& broken : broken_directories) {
    SCOPED_TRACE(broken.name);
    TempDir dir;
    make_voted_directory(dir);
    broken.breaking(dir);
    const test::RunResult list = sysop(dir, {"--list"});
    EXPECT_EQ(list.output, broken.list);
    EXPECT_EQ(list.status, 0);
    const test::RunResult check = sysop(dir, {"--check"});
    EXPECT_EQ(check.output, broken.check);
    EXPECT_EQ(check.status, broken.check.empty() ? 0 : 1);
    // Findings are the report itself and belong on standard output, so standard error stays empty
    // even when the status is 1.
    EXPECT_EQ(check.error_output, "");
  }
}

// A directory without VOTE counts as one with no subjects: both commands succeed. --verbose is
// given to --check because without findings it prints nothing otherwise.
TEST(SysopCommands, MissingListIsAnEmptyList) {
  TempDir dir;
  const test::RunResult list = sysop(dir, {"--list"});
  EXPECT_EQ(list.output, "");
  EXPECT_EQ(list.status, 0);
  const test::RunResult check = sysop(dir, {"--check", "--verbose"});
  EXPECT_EQ(check.output, "tallygen: 0 subjects listed, no findings\n");
  EXPECT_EQ(check.status, 0);
}

// A list that is there but cannot be read (here a directory) lists nothing:
// each command says so, none takes it for an empty list.
TEST(SysopCommands, UnreadableListIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "VOTE");
  const test::RunResult list = sysop(dir, {"--list"});
  EXPECT_EQ(list.output, "");
  EXPECT_EQ(list.error_output, "tallygen: VOTE: cannot be read\n");
  EXPECT_EQ(list.status, 1);
  // The same message goes to different streams: --list and --show put it on standard error, as
  // they have no report to give, while --check and --repair print it on standard output as a
  // finding, without the "tallygen: " prefix.
  const test::RunResult show = sysop(dir, {"--show", "7"});
  EXPECT_EQ(show.error_output, "tallygen: VOTE: cannot be read\n");
  EXPECT_EQ(show.status, 1);
  const test::RunResult check = sysop(dir, {"--check"});
  EXPECT_EQ(check.output, "VOTE: cannot be read\n");
  EXPECT_EQ(check.status, 1);
  const test::RunResult repair = sysop(dir, {"--repair"});
  EXPECT_EQ(repair.output, "VOTE: cannot be read\n");
  EXPECT_EQ(repair.error_output, "");
  EXPECT_EQ(repair.status, 1);
}

// The summary comes after the findings and is printed without them too. The two calls give the
// options in opposite order, and the expected texts cover the wording for none and for one.
TEST(SysopCommands, VerboseCheckEndsWithASummary) {
  TempDir dir;
  make_voted_directory(dir);
  EXPECT_EQ(sysop(dir, {"--check", "--verbose"}).output,
            "tallygen: 2 subjects listed, no findings\n");
  std::filesystem::remove(dir.path / "VOTE.P3");
  const test::RunResult check = sysop(dir, {"--verbose", "--check"});
  EXPECT_EQ(check.output,
            "VOTE:1: [3] is listed but VOTE.P3 is missing\n"
            "tallygen: 2 subjects listed, 1 finding\n");
  EXPECT_EQ(check.status, 1);
}

// Subject 7 with the counts S holds, as --show writes it to a file: 80
// columns, '#' bars.
struct Shown {
  const char* name;
  // Replaces the votes of make_voted_directory. VOTE.U7 keeps its 3 lines, so the totals say 3
  // voters whatever the counts are.
  std::string counts;  // VOTE.S7
  std::string rows;    // the answer rows and the totals
};

const std::string hashes(std::size_t count) { return std::string(count, '#'); }

// The largest count gets the longest bar, and the row then ends at column 79 of 80. In the first
// case the text before the bar takes 25 columns, which leaves 54; one vote against two gives half
// of that, 27. With eight-digit counts the text takes 32 columns and leaves 47, and 10000000 /
// 12345680 * 47 is about 38. Percentages are shares of the sum instead: 2 of 3 is 66.7%. A missing
// count shows "-" and adds nothing to the sum.
const Shown shown_counts[] = {
    {"two votes and one", " 2 \r\n 1 \r\n",
     "1  Cheese     2   66.7%  " + hashes(54) + "\n2  Pepperoni  1   33.3%  " + hashes(27) +
         "\n\n3 votes, 3 voters\n"},
    {"no votes", " 0 \r\n 0 \r\n",
     "1  Cheese     0    0.0%\n2  Pepperoni  0    0.0%\n\n0 votes, 3 voters\n"},
    {"a tie", " 4 \r\n 4 \r\n",
     "1  Cheese     4   50.0%  " + hashes(54) + "\n2  Pepperoni  4   50.0%  " + hashes(54) +
         "\n\n8 votes, 3 voters\n"},
    {"counts in the exponent form", " 1E+07 \r\n 1.234568E+07 \r\n",
     "1  Cheese     10000000   44.8%  " + hashes(38) + "\n2  Pepperoni  12345680   55.2%  " +
         hashes(47) + "\n\n22345680 votes, 3 voters\n"},
    {"a count missing", " 1 \r\n",
     "1  Cheese     1  100.0%  " + hashes(54) + "\n2  Pepperoni  -       -\n\n1 vote, 3 voters\n"},
};

// What --show prints above the answer rows for subject 7: its line from the list, the question's
// lines and a blank line.
const std::string typical_heading = "[7] - Best pizza\nWhich pizza\ndo you like best\n\n";

TEST(SysopCommands, ShowGivesSharesAndBars) {
  for (const Shown& shown : shown_counts) {
    SCOPED_TRACE(shown.name);
    TempDir dir;
    make_voted_directory(dir);
    dir.write("VOTE.S7", shown.counts);
    const test::RunResult show = sysop(dir, {"--show", "7"});
    EXPECT_EQ(show.output, typical_heading + shown.rows);
    EXPECT_EQ(show.status, 0);
  }
}

// Takes the identifier in the form --show=3. Without a question the answers follow the heading
// after one blank line. The text before the bar takes 19 columns, so the bar gets 79 - 19 = 60.
// The voters come from VOTE.U3, which has none, and not from the one vote in VOTE.S3.
TEST(SysopCommands, ShowOneAnswerOnly) {
  TempDir dir;
  make_voted_directory(dir);
  dir.write("VOTE.S3", " 1 \r\n");
  EXPECT_EQ(sysop(dir, {"--show=3"}).output,
            "[3] - Old topic\n\n1  Yes  1  100.0%  " + hashes(60) + "\n\n1 vote, 0 voters\n");
}

// An unlisted subject, or one whose P file is missing or S file is empty, is refused with status
// 1. A single missing count is not: ShowGivesSharesAndBars expects a "-" for it.
TEST(SysopCommands, ShowRefusesWhatItCannotShow) {
  struct Case {
    const char* identifier;
    void (*breaking)(const TempDir&);
    std::string message;
  };
  const Case cases[] = {
      {"9", [](const TempDir&) {}, "tallygen: [9] is not listed in VOTE\n"},
      {"7", [](const TempDir& dir) { std::filesystem::remove(dir.path / "VOTE.P7"); },
       "tallygen: VOTE:2: [7] is listed but VOTE.P7 is missing\n"},
      {"3", [](const TempDir& dir) { dir.write("VOTE.S3", ""); },
       "tallygen: VOTE:1: [3] is listed but VOTE.S3 is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    make_voted_directory(dir);
    c.breaking(dir);
    const test::RunResult show = sysop(dir, {"--show", c.identifier});
    // The refusal must come before anything is printed, so that no half report reaches standard
    // output.
    EXPECT_EQ(show.output, "");
    EXPECT_EQ(show.error_output, c.message);
    EXPECT_EQ(show.status, 1);
  }
  // No VOTE at all gives the same answer as a list without the subject, unlike a VOTE that is
  // there but cannot be read.
  TempDir empty;
  EXPECT_EQ(sysop(empty, {"--show", "7"}).error_output, "tallygen: [7] is not listed in VOTE\n");
}

// Every entry's times and size, and the directory's own but for its access
// time (listing it may set that).
using Times = std::map<std::string, std::vector<long long>>;

// Uses lstat, so a symbolic link is measured itself and not its target. The order of the values
// matters to times(), which keeps the first four for the directory: modification and change time,
// each in seconds and nanoseconds.
std::vector<long long> times_of(const std::filesystem::path& path) {
  struct stat info {};
  // An empty result differs from the seven values of an entry that could be examined, so one that
  // vanishes in between shows up in the comparison.
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {info.st_mtim.tv_sec,
          info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec,
          info.st_ctim.tv_nsec,
          info.st_atim.tv_sec,
          info.st_atim.tv_nsec,
          static_cast<long long>(info.st_size)};
}

Times times(const TempDir& dir) {
  Times taken;
  taken["."] = times_of(dir.path);
  // Drops the access time and the size. The key "." cannot clash with an entry, because
  // directory_iterator skips the directory's own name.
  taken["."].resize(4);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path))
    taken[entry.path().filename()] = times_of(entry.path());
  return taken;
}

// A broken directory with some of everything: --check, --list and --show
// read it, and change nothing: no byte, no name, no time.
TEST(SysopCommands, LookingChangesNothing) {
  TempDir dir;
  make_voted_directory(dir);
  // The cases pile up in table order, and a later one may overwrite what an earlier one did. "S
  // unreadable" is left out because it puts a directory in the place of VOTE.S7, which later cases
  // write as a file.
  for (const Broken& broken : broken_directories)
    if (std::string_view(broken.name) != "S unreadable") broken.breaking(dir);
  // Reading the entries can set their access times, so this is done before those are set back, and
  // the second listing waits until the last comparison of times.
  const test::Listing entries = test::listing(dir);
  // Access times of long ago, which a read would set anew even under relatime.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    // The first value is the access time, 1,000,000 seconds after the epoch, in January 1970.
    // UTIME_OMIT leaves the modification time as it is. Under relatime a read renews an access
    // time that is older than the modification time or than a day, so a read of these entries
    // would show.
    const timespec old[2] = {{1'000'000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  }
  // Taken after utimensat, which sets each entry's change time itself. times() asks for metadata
  // and opens no entry, so it can be repeated without disturbing what it measures.
  const Times before = times(dir);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--check", "--verbose"}, {"--list"}, {"--show", "7"}}) {
    SCOPED_TRACE(arguments.front());
    sysop(dir, arguments);
    // Compared after each command, so that the trace names the one that changed something.
    EXPECT_EQ(times(dir), before);
  }
  EXPECT_EQ(test::listing(dir), entries);
}

// --check reads the directory's names once, for the subject files no line
// lists and the temporary files of an unfinished step alike: each listing
// ends in one getdents64 that returns 0.
TEST(SysopCommands, CheckListsTheDirectoryOnce) {
  const char* strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  make_voted_directory(dir);
  // Gives --check something to report from the names it read, so the single listing is shown to
  // serve the search for temporary files.
  dir.write(".VOTE.S8.999999999-abcdefgh.tmp", " 0 \r\n");
  // The log lies beside the directory and not in it, where it would be one more entry while
  // --check lists the names.
  const std::filesystem::path log = dir.path / ".." / (dir.path.filename().string() + ".strace");
  // strace follows child processes (-f), leaves out its own messages (-qq) and logs getdents64
  // calls alone, so the log has little besides the lines counted below.
  const test::RunResult check =
      run_program({.arguments = {"--check"},
                   .directory = dir.path,
                   .wrapper = {strace, "-f", "-qq", "-e", "trace=getdents64", "-o", log.string()}});
  EXPECT_EQ(check.output,
            ".VOTE.S8.999999999-abcdefgh.tmp: a temporary file of an unfinished step (tallygen "
            "--repair removes it)\n");
  std::ifstream file(log);
  int listings = 0;
  // One listing may need several calls: those that return entries end in a byte count such as " =
  // 200", and the last one ends in " = 0". Counting the zeros therefore counts listings, however
  // many entries there are.
  for (std::string line; std::getline(file, line);)
    if (line.find("getdents64(") != std::string::npos && line.ends_with(" = 0")) ++listings;
  std::filesystem::remove(log);
  EXPECT_EQ(listings, 1);
}

// A write step holds the directory's lock: --check waits for it to go
// (a lock shared with other readers) and then reads.
TEST(SysopCommands, CheckWaitsForACommittingStep) {
  TempDir dir;
  make_voted_directory(dir);
  // O_CLOEXEC matters here: a flock lock belongs to the open file description, so a copy of the
  // descriptor inherited by the started program would keep the lock alive after the close below.
  const int held = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Started without waiting for its end, since it cannot end while this test holds the lock.
  test::StartedProgram check({.arguments = {"--check", "--verbose"}, .directory = dir.path});
  // Looks for the program's own entry among the waiting locks instead of sleeping for a while:
  // once it is there, the program is known to be blocked and not merely slow to start. The blank
  // after the process number keeps 471 from matching 4711.
  EXPECT_TRUE(test::wait_until([&] {
    std::ifstream file("/proc/locks");
    const std::string locks((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // "1: -> FLOCK  ADVISORY  READ 4711 ...": the program waits for a shared lock.
    return locks.find("-> FLOCK  ADVISORY  READ " + std::to_string(check.pid()) + " ") !=
           std::string::npos;
  }));
  EXPECT_FALSE(check.ended());
  ::close(held);
  // Closing the descriptor released the exclusive lock, so the waiting program gets its shared one
  // and gives the usual report.
  ASSERT_TRUE(check.wait_for_exit(test::outer_limit));
  EXPECT_EQ(check.output(), "tallygen: 2 subjects listed, no findings\n");
  EXPECT_EQ(check.status(), 0);
}

// --repair: each change it made, then what --check still finds.
TEST(SysopCommands, RepairMendsWhatIsItsOwnAndLeavesTheRest) {
  TempDir dir;
  make_voted_directory(dir);
  // Taken before the damage, as the base of what --repair should leave behind.
  const test::Listing voted = test::listing(dir);
  append(dir, "VOTE", std::string(7, '\0'));
  dir.write(".VOTE.step", "tallygen step 1\n");
  dir.write(".VOTE.S8.999999999-abcdefgh.tmp", " 0 \r\n");
  dir.write("VOTE.S9", " 0 \r\n");
  append(dir, "VOTE.S7", " 4 \r\n");
  // The record, the temporary file and the 7 NUL bytes are to be gone, which brings VOTE back to
  // its old bytes. The stray VOTE.S9 and the third count in VOTE.S7 stay as they are: they are
  // reported and not changed.
  test::Listing expected = voted;
  expected["VOTE.S9"] = " 0 \r\n";
  expected["VOTE.S7"] += " 4 \r\n";

  // The status is 1 although three things were mended, because findings remain.
  const test::RunResult repair = sysop(dir, {"--repair"});
  EXPECT_EQ(repair.output,
            "tallygen: removed the step's record .VOTE.step\n"
            "tallygen: removed .VOTE.S8.999999999-abcdefgh.tmp\n"
            "tallygen: removed 7 NUL bytes at the end of VOTE\n"
            "VOTE.S7: 3 counts for the 2 answers of VOTE.P7\n"
            "VOTE.S9: no line of VOTE lists it\n");
  EXPECT_EQ(repair.status, 1);
  EXPECT_EQ(repair.error_output, "");
  EXPECT_EQ(test::listing(dir), expected);

  // A second run has nothing left to change, so it prints the findings alone. Once these are put
  // right by hand, the status becomes 0.
  const test::RunResult again = sysop(dir, {"--repair"});
  EXPECT_EQ(again.output,
            "VOTE.S7: 3 counts for the 2 answers of VOTE.P7\n"
            "VOTE.S9: no line of VOTE lists it\n");
  EXPECT_EQ(again.status, 1);
  std::filesystem::remove(dir.path / "VOTE.S9");
  dir.write("VOTE.S7", " 2 \r\n 1 \r\n");
  EXPECT_EQ(sysop(dir, {"--repair"}).status, 0);
}

// A step that crashed after its renames, before its line: another program
// then appended to the list, ending it in an end-of-text mark. --repair, or
// the next run, gives the line where an append puts it now: at the 0x1A,
// which goes with what follows it; --check then finds nothing.
TEST(SysopCommands, UnfinishedStepsLineGoesWhereAnAppendPutsIt) {
  struct Case {
    const char* name;
    bool other_line;       // another program's subject listed before its end mark
    std::string appended;  // what it then left at the list's end
    bool repair;           // --repair, else the next run of a subject
  };
  // The cases with NUL bytes pass the length 4, since a std::string made from the bare literal
  // would end after the 0x1A.
  const Case cases[] = {
      {"an end mark, --repair", false, "\x1A", true},
      {"an end mark, the next run", false, "\x1A", false},
      {"an end mark and NUL bytes, --repair", false, std::string("\x1A\0\0\0", 4), true},
      {"an end mark and NUL bytes, the next run", false, std::string("\x1A\0\0\0", 4), false},
      {"a line and an end mark, --repair", true, "\x1A", true},
      {"a line and an end mark, the next run", true, "\x1A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_voted_directory(dir);
    // The list with [3] and [7]: 17 + 18 = 35 bytes. The record below gives this as the list's
    // size before the unfinished step.
    const std::string old_list = dir.read("VOTE");
    if (c.other_line) {
      ASSERT_EQ(run_program({.input = input_lines({"Other", "0", "", "9"}), .directory = dir.path})
                    .status,
                0);
    }
    // What the other subject's run added: the 13 bytes of "[9] - Other" with CR LF, or nothing
    // when there was no such run.
    const std::string other = dir.read("VOTE").substr(old_list.size());
    // A complete run of subject 5 supplies real files under their final names and the exact line
    // the program writes. The state of the crash is then made from these by taking the line out of
    // the list again.
    ASSERT_EQ(run_program({.input = input_lines({"Nothing", "0", "", "5"}), .directory = dir.path})
                  .status,
              0);
    // The position stays 35 even when the line of [9] now ends at 48. The line has to land at the
    // present end of the text, before the 0x1A, and not at the recorded place, where it would hit
    // the other program's line.
    files::StepRecord record{.renames = {},
                             .list = "VOTE",
                             .position = static_cast<long long>(old_list.size()),
                             .old_size = static_cast<long long>(old_list.size()),
                             .line = dir.read("VOTE").substr(old_list.size() + other.size())};
    // The temporary names do not exist while the final ones do, which is how things stand once the
    // renames are done.
    for (const char* name : {"VOTE.U5", "VOTE.S5", "VOTE.P5"})
      record.renames.push_back({std::string(".") + name + ".999999999-abcdefgh.tmp", name});
    // Written after the last of the preparing runs, because a run of the program finishes the step
    // it finds recorded.
    dir.write(".VOTE.step", files::encode_step_record(record));
    dir.write("VOTE", old_list + other + c.appended);

    // Both ways must finish the step. The next run then also adds its own subject 6, so its list
    // is longer than the one --repair leaves.
    const test::RunResult next = c.repair
                                     ? sysop(dir, {"--repair"})
                                     : run_program({.input = input_lines({"Later", "0", "", "6"}),
                                                    .directory = dir.path,
                                                    .capture_error_output = true});
    EXPECT_EQ(next.status, 0) << next.output << next.error_output;
    const std::string list = dir.read("VOTE");
    // Holds for both ways: the recorded line directly follows the old text, with the 0x1A and the
    // NUL bytes gone. After --repair nothing may follow it, which the exact comparison below
    // checks.
    EXPECT_TRUE(list.starts_with(old_list + other + record.line)) << test::hex(list);
    if (c.repair) {
      EXPECT_EQ(list, old_list + other + record.line) << test::hex(list);
    }
    // An empty report also shows that the record is gone, since --check would name it.
    const test::RunResult check = sysop(dir, {"--check"});
    EXPECT_EQ(check.output, "");
    EXPECT_EQ(check.status, 0);
  }
}

// The numbers in S as the voting program may write them.
TEST(SysopCommands, CountsReadAsTheNumberTextWritesThem) {
  struct Case {
    const char* line;
    // No value means that the text is refused as a count.
    std::optional<double> count;
  };
  // Blanks around the number are optional, and D serves as an exponent letter like E. Refused are
  // negative numbers, fractions, a number with other text after it, an exponent without digits,
  // and 1E+40, which is well formed but too large. " -0 " passes because it equals 0.
  const Case cases[] = {
      {" 0 ", 0},
      {" 5 ", 5},
      {"5", 5},
      {" 1E+07 ", 1e7},
      {" 1.234568E+07 ", 12345680},
      {" 1D3 ", 1000},
      {" -0 ", 0},
      {"-3", std::nullopt},
      {" 2.5 ", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"abc", std::nullopt},
      {" 5x ", std::nullopt},
      {"1 2", std::nullopt},
      {" 1E+40 ", std::nullopt},
      {" 1E", std::nullopt},
      {"&H10", std::nullopt},
      {" 12% ", std::nullopt},
  };
  for (const Case& c : cases) {
    // Traced as hex, so that the empty line and the line of one blank can be told apart in a
    // failure.
    SCOPED_TRACE(test::hex(c.line));
    // Compares optionals, so an empty line read as 0 would fail: no value and 0 are different.
    EXPECT_EQ(read_count(c.line), c.count);
  }
}

TEST(SysopCommands, BarsScaleToTheLargestCount) {
  struct Case {
    double count, largest;
    int columns;
    // True draws with block characters in steps of an eighth of a column; false draws whole '#'
    // columns.
    bool blocks;
    std::string bar;
  };
  const std::string full = "\u2588";
  // The length is count / largest * columns, rounded to the nearest step. With '#', 1 of 3 in 10
  // columns is 3.33 and gives 3, while 2 of 3 is 6.67 and gives 7. With blocks, 1 of 16 in 2
  // columns is 0.125, one eighth, and 1 of 1000 rounds to nothing. A largest count of 0 must give
  // an empty bar and not a division by zero.
  const Case cases[] = {
      {0, 0, 10, false, ""},
      {0, 0, 10, true, ""},
      {0, 5, 10, false, ""},
      {5, 5, 10, false, hashes(10)},
      {1, 3, 10, false, hashes(3)},
      {2, 3, 10, false, hashes(7)},
      {5, 5, 3, true, full + full + full},
      {1, 2, 3, true, full + "\u258C"},  // one and a half columns
      {1, 16, 2, true, "\u258F"},        // one eighth
      {1, 1000, 2, true, ""},            // less than half of an eighth
      {1e7, 1.234568e7, 47, false, hashes(38)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.largest));
    EXPECT_EQ(bar(c.count, c.largest, c.columns, c.blocks), c.bar);
  }
}

// A stop signal while a report waits for its reader ends it with the
// signal's status, as a run of the dialogue ends: never 0 with the report cut.
TEST(SysopCommands, AStopSignalWhileAReportWaitsIsItsStatus) {
  // Long enough to fill a pipe that nobody reads: the 4000 topics with their line ends alone come
  // to 70,890 bytes, and a Linux pipe holds 65,536 by default. A shorter report would be written
  // at once, and the program could end before the signal.
  std::string list;
  for (int i = 0; i < 4000; ++i) {
    const std::string number = std::to_string(i);
    list.append("[").append(number).append("] - Topic number ").append(number).append("\r\n");
  }
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    dir.write("VOTE", list);
    test::StartedProgram program({.arguments = {"--list"}, .directory = dir.path});
    // The signal may be sent only once the program sits in write; sent earlier, it would test the
    // start of the program instead.
    test::wait_until_blocked(program, {SYS_write}, "the write of a report nobody reads yet");
    // A fatal failure in a helper leaves the helper alone, so the test has to ask for it and stop
    // here itself.
    if (HasFatalFailure()) return;
    program.signal(signal);
    ASSERT_TRUE(program.wait_for_exit(test::outer_limit));
    // 130 for SIGINT (2) and 143 for SIGTERM (15), the values a shell reports for a program ended
    // by these signals.
    EXPECT_EQ(program.status(), 128 + signal);
  }
}

// A P file whose count says ten million answers and holds one: the commands
// keep what the file holds, not what its count would make, within a quarter
// of a gigabyte of address space.
TEST(SysopCommands, CountsFarBeyondTheLinesTakeNoMemory) {
  TempDir dir;
  make_voted_directory(dir);
  // The counts promise 10,000,000 answers. Space for as many std::string objects, at 32 bytes each
  // in 64-bit libstdc++, would take 320 million bytes, more than the limit set below.
  dir.write("VOTE.P7", " 0 \r\n 1E+07 \r\nCheese\r\n");
  for (const char* command : {"--check", "--list", "--show"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command};
    if (std::string(command) == "--show") arguments.push_back("7");
    const test::RunResult result =
        run_program({.arguments = arguments,
                     .directory = dir.path,
                     .before_exec =
                         [] {
                           if (test::address_sanitizer)
                             return true;  // its shadow needs the address space
                           // 256 << 20 is 268,435,456 bytes, as both the soft and the hard limit.
                           // Resource limits last across exec, so the program runs under it from
                           // its start.
                           const rlimit limit{256u << 20, 256u << 20};
                           return ::setrlimit(RLIMIT_AS, &limit) == 0;
                         },
                     .capture_error_output = true});
    // Together with the status this shows that the command did its work to the end and did not
    // stop for want of memory.
    EXPECT_EQ(result.error_output, "");
    // --check gives 1 because counts that disagree with the lines are findings; --list and --show
    // report what is there and succeed.
    EXPECT_EQ(result.status, std::string(command) == "--show"    ? 0
                             : std::string(command) == "--check" ? 1
                                                                 : 0);
  }
}

}  // namespace
}  // namespace tallygen
