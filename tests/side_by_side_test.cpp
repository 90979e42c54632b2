// Many runs of the program in one directory at the same moment, as when
// several operators create their vote subjects at once: every run must write
// its own files whole, and the subject list must get every run's line once,
// whole, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using namespace std::chrono_literals;
using test::StartedProgram;
using test::TempDir;

struct Subject {
  std::string identifier;  // two characters, upper case: the file names' end as typed
  std::string topic;
  std::vector<std::string> questions;  // fewer than ten
  std::vector<std::string> answers;

  std::string input() const {
    std::vector<std::string> replies = {topic, std::to_string(answers.size())};
    replies.insert(replies.end(), questions.begin(), questions.end());
    replies.push_back("");
    replies.insert(replies.end(), answers.begin(), answers.end());
    replies.push_back(identifier);
    return test::input_lines(replies);
  }
  std::string s_file() const {
    std::string bytes;
    for (std::size_t k = 0; k < answers.size(); ++k) bytes += " 0 \r\n";
    return bytes;
  }
  std::string p_file() const {
    std::string bytes = ' ' + std::to_string(questions.size()) + " \r\n " +
                        std::to_string(answers.size()) + " \r\n";
    for (const std::string& line : questions) bytes += line + "\r\n";
    for (const std::string& answer : answers) bytes += answer + "\r\n";
    return bytes;
  }
  std::string list_line() const { return "[" + identifier + "] - " + topic + "\r\n"; }
};

// Starts a run for every subject, each in its directory (all in `directories[0]`
// when there is one) and given its whole input but the last carriage return;
// once every one of them sits blocked reading it, the last carriage returns go
// out one right after the other. Then waits for every end. `before_exec` runs
// in each child before the program.
std::vector<std::unique_ptr<StartedProgram>> run_together(
    const std::vector<std::filesystem::path>& directories, const std::vector<Subject>& subjects,
    const std::function<bool()>& before_exec = {}, const std::filesystem::path& program = {}) {
  std::vector<std::unique_ptr<StartedProgram>> runs;
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    std::string input = subjects[i].input();
    input.resize(input.size() - 2);  // no CR LF after the identifier yet
    runs.push_back(std::make_unique<StartedProgram>(
        test::RunOptions{.input = input,
                         .program = program,
                         .directory = directories[directories.size() == 1 ? 0 : i],
                         .input_pipe = true,
                         .before_exec = before_exec}));
  }
  std::vector<int> seen(runs.size(), 0);  // blocked reading this many looks in a row
  const bool all_waiting = test::wait_until([&] {
    bool all = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i]->ended()) return true;  // reported below
      seen[i] = test::blocked_in(*runs[i], test::reading_syscalls()) ? seen[i] + 1 : 0;
      all = all && seen[i] >= 2;
    }
    return all;
  });
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_FALSE(runs[i]->ended()) << subjects[i].identifier << " ended with status "
                                   << runs[i]->status() << " before its last line";
  EXPECT_TRUE(all_waiting) << "not every run waited for its last line within the outer limit";
  for (auto& run : runs) run->write_input("\r");
  const auto give_up = std::chrono::steady_clock::now() + test::outer_limit;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    EXPECT_TRUE(runs[i]->wait_for_exit(std::max(left, 0ms)))
        << subjects[i].identifier << " did not end";
    EXPECT_EQ(runs[i]->status(), 0) << subjects[i].identifier << ": " << runs[i]->output();
  }
  return runs;
}

// How the new lines of a subject list came out.
struct ListCount {
  int expected = 0;
  int once = 0;                       // whole and exactly once
  std::vector<std::string> repeated;  // whole but more than once
  std::vector<std::string> missing;
  std::vector<std::string> foreign;  // anything else: pieces of lines, lines of no run
  ListCount& operator+=(const ListCount& other) {
    expected += other.expected;
    once += other.once;
    repeated.insert(repeated.end(), other.repeated.begin(), other.repeated.end());
    missing.insert(missing.end(), other.missing.begin(), other.missing.end());
    foreign.insert(foreign.end(), other.foreign.begin(), other.foreign.end());
    return *this;
  }
};

// The pieces one a row, control bytes written as escapes.
std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) {
    text += "\n  \"";
    for (unsigned char c : piece) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c < 0x20 ? escape : std::string(1, c);
    }
    text += "\"";
  }
  return text;
}

// `list` must be `kept` followed by every one of `lines`, each once, in any order.
ListCount count_lines(const std::string& list, const std::string& kept,
                      const std::vector<std::string>& lines) {
  ListCount count;
  count.expected = static_cast<int>(lines.size());
  std::string rest = list;
  if (list.compare(0, kept.size(), kept) == 0)
    rest.erase(0, kept.size());
  else
    count.foreign.push_back("(the old lines are not at the start)");
  std::map<std::string, int> found;
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = rest.find("\r\n", at);
    end = end == std::string::npos ? rest.size() : end + 2;
    ++found[rest.substr(at, end - at)];
    at = end;
  }
  for (const std::string& line : lines) {
    auto it = found.find(line);
    if (it == found.end()) {
      count.missing.push_back(line);
    } else {
      if (it->second == 1)
        ++count.once;
      else
        count.repeated.push_back(line);
      found.erase(it);
    }
  }
  for (const auto& [piece, times] : found) count.foreign.insert(count.foreign.end(), times, piece);
  return count;
}

void expect_all_once(const ListCount& count) {
  EXPECT_EQ(count.once, count.expected);
  EXPECT_TRUE(count.missing.empty()) << "missing:" << joined(count.missing);
  EXPECT_TRUE(count.repeated.empty()) << "repeated:" << joined(count.repeated);
  EXPECT_TRUE(count.foreign.empty()) << "no run's:" << joined(count.foreign);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void expect_files_of(const std::filesystem::path& dir, const Subject& subject) {
  const std::string& id = subject.identifier;
  EXPECT_TRUE(std::filesystem::exists(dir / ("VOTE.U" + id))) << id;
  EXPECT_EQ(file_text(dir / ("VOTE.U" + id)), "") << id;
  EXPECT_EQ(file_text(dir / ("VOTE.S" + id)), subject.s_file()) << id;
  EXPECT_EQ(file_text(dir / ("VOTE.P" + id)), subject.p_file()) << id;
}

// Fifty subjects "A0" to "E9", of one to three answers, some with a question line.
std::vector<Subject> fifty_subjects(int round) {
  std::vector<Subject> subjects;
  for (int i = 0; i < 50; ++i) {
    Subject subject;
    subject.identifier = {static_cast<char>('A' + i / 10), static_cast<char>('0' + i % 10)};
    subject.topic = "Topic " + subject.identifier + " of round " + std::to_string(round);
    if (i % 2) subject.questions.push_back("Question of " + subject.identifier);
    for (int k = 1; k <= 1 + i % 3; ++k)
      subject.answers.push_back("Answer " + std::to_string(k) + " of " + subject.identifier);
    subjects.push_back(subject);
  }
  return subjects;
}

const std::string old_lines = "[o1] - Old one\r\n[o2] - Old two\r\n[o3] - Old three\r\n";

struct ListVariant {
  const char* name;
  std::string old_list;  // the subject list before the runs
  std::string kept;      // what of it must stay
};

void PrintTo(const ListVariant& variant, std::ostream* out) { *out << variant.name; }

class SideBySide : public ::testing::TestWithParam<ListVariant> {};

TEST_P(SideBySide, FiftyRunsInOneDirectory) {
  const ListVariant& variant = GetParam();
  constexpr int rounds = 5;
  ListCount total;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    dir.write("VOTE", variant.old_list);
    const std::vector<Subject> subjects = fifty_subjects(round);
    run_together({dir.path}, subjects);
    std::vector<std::string> lines;
    for (const Subject& subject : subjects) {
      expect_files_of(dir.path, subject);
      lines.push_back(subject.list_line());
    }
    const ListCount count = count_lines(dir.read("VOTE"), variant.kept, lines);
    expect_all_once(count);
    total += count;
  }
  std::cout << "[ figures  ] " << variant.name << ": " << rounds << " rounds, " << total.expected
            << " new lines expected, " << total.once << " found once, " << total.missing.size()
            << " missing, " << total.repeated.size() << " repeated, " << total.foreign.size()
            << " pieces of no run\n";
}

INSTANTIATE_TEST_SUITE_P(OldLists, SideBySide,
                         ::testing::Values(ListVariant{"FreshList", old_lines, old_lines},
                                           // The end mark lies within the last 128 bytes: the lines
                                           // before it stay, it and what follows it go.
                                           ListVariant{"ListWithEndMark",
                                                       old_lines + "\x1A" +
                                                           "stale bytes\r\n[zz] - Stale\r\n",
                                                       old_lines}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Where the runs meet the list another way ------------------------------------

struct Meeting {
  const char* name;
  int directories;                // the fifty runs spread evenly over them
  bool list_shared = false;       // VOTE in each a link to one list beside them
  bool by_ordinary_user = false;  // in directories of mode 0333 (the list is the lock), as nobody
};

void PrintTo(const Meeting& meeting, std::ostream* out) { *out << meeting.name; }

class SideBySideMeeting : public ::testing::TestWithParam<Meeting> {};

// Each run waits for the list's own lock, having opened it before: every run
// must still append at the end the list has once it holds that lock.
TEST_P(SideBySideMeeting, FiftyRunsKeepEveryLine) {
  const Meeting& meeting = GetParam();
  if (meeting.by_ordinary_user && ::geteuid() != 0)
    GTEST_SKIP() << "the runs are made by nobody in directories of root's: that needs root";
  std::optional<test::ProgramForUser> copy;
  if (meeting.by_ordinary_user) {
    copy.emplace(test::nobody);
    if (!copy->unusable().empty()) GTEST_SKIP() << copy->unusable();
  }
  constexpr int rounds = 3;
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir top;
    const std::filesystem::path list = top.path / "shared" / "VOTE";
    std::vector<std::filesystem::path> places;
    for (int d = 0; d < meeting.directories; ++d) {
      std::filesystem::path place = top.path / "d";
      place += std::to_string(d);
      std::filesystem::create_directory(place);
      if (meeting.list_shared)
        std::filesystem::create_symlink(list, place / "VOTE");
      else
        std::ofstream(place / "VOTE", std::ios::binary) << old_lines;
      if (meeting.by_ordinary_user) {
        ASSERT_EQ(::chown((place / "VOTE").c_str(), test::nobody, test::nobody), 0);
        ASSERT_EQ(::chmod(place.c_str(), 0333), 0);
      }
      places.push_back(place);
    }
    if (meeting.list_shared) {
      std::filesystem::create_directory(list.parent_path());
      std::ofstream(list, std::ios::binary) << old_lines;
    }
    ASSERT_EQ(::chmod(top.path.c_str(), 0711), 0);
    const std::vector<Subject> subjects = fifty_subjects(round);
    std::vector<std::filesystem::path> directory_of_run;
    for (std::size_t i = 0; i < subjects.size(); ++i)
      directory_of_run.push_back(places[i * places.size() / subjects.size()]);
    run_together(directory_of_run, subjects,
                 meeting.by_ordinary_user ? std::function<bool()>(test::become_nobody) : nullptr,
                 copy ? copy->program() : std::filesystem::path());
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      expect_files_of(directory_of_run[i], subjects[i]);
      lines.push_back(subjects[i].list_line());
    }
    if (meeting.list_shared) {
      expect_all_once(count_lines(file_text(list), old_lines, lines));
    } else {
      for (const std::filesystem::path& place : places) {
        std::vector<std::string> here;
        for (std::size_t i = 0; i < subjects.size(); ++i)
          if (directory_of_run[i] == place) here.push_back(lines[i]);
        expect_all_once(count_lines(file_text(place / "VOTE"), old_lines, here));
      }
    }
    for (const std::filesystem::path& place : places) ::chmod(place.c_str(), 0700);
  }
}

INSTANTIATE_TEST_SUITE_P(Meetings, SideBySideMeeting,
                         ::testing::Values(Meeting{.name = "UnreadableDirectory",
                                                   .directories = 1,
                                                   .by_ordinary_user = true},
                                           Meeting{.name = "ListSharedByLinksFromFiveDirectories",
                                                   .directories = 5,
                                                   .list_shared = true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fifteen runs with the same identifier: the vote files are those of one run
// alone, never a mixture, and the list has every run's line.
TEST(SideBySideSameIdentifier, FilesAreOneRunsAndTheListHasEveryLine) {
  TempDir dir;
  std::vector<Subject> subjects;
  for (int k = 1; k <= 15; ++k) {
    Subject subject{"7", "Subject " + std::to_string(k), {}, {}};
    for (int q = 1; q <= k % 4; ++q)
      subject.questions.push_back("Question " + std::to_string(q) + " of " + std::to_string(k));
    // Long answers: a P file of several buffers, written in several steps.
    for (int a = 1; a <= k; ++a)
      subject.answers.push_back("Answer " + std::to_string(a) + " of " + std::to_string(k) + " " +
                                std::string(60, 'a' + k));
    subjects.push_back(subject);
  }
  run_together({dir.path}, subjects);
  EXPECT_TRUE(dir.exists("VOTE.U7"));
  EXPECT_EQ(dir.read("VOTE.U7"), "");
  const std::string s_file = dir.read("VOTE.S7"), p_file = dir.read("VOTE.P7");
  int owner = 0;  // the run whose P file is there
  for (int k = 1; k <= 15; ++k)
    if (p_file == subjects[k - 1].p_file()) owner = k;
  if (owner == 0)
    ADD_FAILURE() << "VOTE.P7 is no run's:" << joined({p_file});
  else
    EXPECT_EQ(s_file, subjects[owner - 1].s_file()) << "VOTE.S7 is not that of run " << owner;
  std::vector<std::string> lines;
  for (const Subject& subject : subjects) lines.push_back(subject.list_line());
  const ListCount count = count_lines(dir.read("VOTE"), "", lines);
  expect_all_once(count);
  std::cout << "[ figures  ] same identifier: 15 runs, the files of run " << owner << ", "
            << count.once << " of 15 lines found once\n";
}

}  // namespace
}  // namespace tallygen
