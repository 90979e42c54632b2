// Power cuts without a power switch: whole runs of the program are recorded
// by strace, and their file operations replayed into a model of a disk that
// loses what was not flushed (support/crash_disk.h), up to every crash point.
//
// Order rules, read off the recorded operations:
//  1. A file written (or cut) is flushed before any other file is written or
//     cut, and before the exit.
//  2. A temporary file is renamed only once everything written to it is
//     flushed.
//  3. Every change of names in the directory (a create, a rename, an
//     unlink) is flushed before the exit.
//  4. The step's record is durable (its bytes flushed, and its name in the
//     directory) before the first rename and before the list's first write.
//  5. The list is cut (at its end-of-text mark, or where its NUL bytes begin)
//     before it is written, never after.
//  6. The list is flushed after its write, before the exit (rule 1 for the list).
//  7. The record is removed only once the renames are flushed: a file system
//     may make a later change of names durable before an earlier one.
//
// What a power cut may leave, at every crash point (before the first
// operation and after each one):
//  a. each of VOTE.U7, VOTE.S7 and VOTE.P7 is whole: its old bytes (or
//     missing, as before the run) or its new ones, never torn or empty in
//     their place;
//  b. the list is its old bytes, its new bytes, or, only within its own
//     append (from its first change to its flush), its old text followed by a
//     first part of the new line or by NUL bytes;
//  c. without a whole record, the files the sysop sees are as before the run
//     or as after it: a mix of the two needs a record that finishes it;
//  d. any other file is one the run did not touch, a temporary beside a
//     subject file, or the record;
//  e. after the exit only the final state is possible: everything new, and
//     no record or temporary file.
//
// Then the next run, after every state a power cut may leave, twice: with
// --repair, which must end with 0 and leave exactly the files before the run
// or exactly those after it (no record, no temporary file); and with a second
// subject (identifier 8), which must end with 0, leave subject 7 and the list
// as before or as after the crashed run, write its own subject, and append
// its line where that list's text ends. The states are counted by which of
// the two they end as.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/crash_disk.h"
#include "support/layers.h"
#include "support/run_program.h"
#include "support/strace_log.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using test::CrashDisk;
using test::DirectoryState;
using test::FsOp;
using test::FsOpKind;
using test::shown;

const std::string list_name = "VOTE";
const std::vector<std::string> subject_names = {"VOTE.U7", "VOTE.S7", "VOTE.P7"};
const std::string new_line = "[7] - Best pizza\r\n";
const std::string new_s_file = " 0 \r\n 0 \r\n";
const std::string new_p_file =
    " 2 \r\n 2 \r\nWhich pizza\r\ndo you like best\r\nCheese\r\nPepperoni\r\n";
const std::string old_list = "[3] - Old topic\r\n";

const std::vector<std::string> second_replies = {"Second topic", "1", "", "Yes", "8"};
const std::string second_line = "[8] - Second topic";

struct CrashScenario {
  const char* name;
  DirectoryState before{};   // the directory before the run
  std::string list_after{};  // the list after it
};

void PrintTo(const CrashScenario& scenario, std::ostream* out) { *out << scenario.name; }

const std::vector<CrashScenario> scenarios = {
    {"FirstRunIntoAnEmptyDirectory", {}, new_line},
    {"ReplacingAListedSubject",
     {{"VOTE", old_list + "[7] - Best pasta\r\n"},
      {"VOTE.U7", "SMITH\r\n"},
      {"VOTE.S7", " 4 \r\n 1 \r\n 0 \r\n"},
      {"VOTE.P7", " 1 \r\n 3 \r\nWhich pasta\r\nPenne\r\nFusilli\r\nRigatoni\r\n"}},
     old_list + "[7] - Best pasta\r\n" + new_line},
    {"ListEndingInAnEndOfTextMarkAndStaleBytes",
     {{"VOTE", old_list + "\x1A" + "stale bytes"}},
     old_list + new_line},
    {"ListEndingInNulBytes", {{"VOTE", old_list + std::string(6, '\0')}}, old_list + new_line},
};

DirectoryState state_after(const CrashScenario& scenario) {
  DirectoryState after = scenario.before;
  after[list_name] = scenario.list_after;
  after["VOTE.U7"] = "";
  after["VOTE.S7"] = new_s_file;
  after["VOTE.P7"] = new_p_file;
  return after;
}

DirectoryState read_directory(const std::filesystem::path& path) {
  DirectoryState state;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    state[entry.path().filename().string()] = test::file_text(entry.path());
  return state;
}

std::string described(const DirectoryState& state) {
  std::string text;
  for (const auto& [name, bytes] : state) text += "\n      " + name + " = " + shown(bytes);
  return state.empty() ? "\n      (no file)" : text;
}

// ---- The recorded runs ----------------------------------------------------------

struct Recording {
  test::TracedRun run{};
  DirectoryState after{};  // the directory as the real run left it
};

// Each scenario is run under strace once, for all the tests that read it.
const Recording& recording(const CrashScenario& scenario) {
  static std::map<std::string, Recording> recorded;
  auto found = recorded.find(scenario.name);
  if (found != recorded.end()) return found->second;
  test::TempDir dir;
  for (const auto& [name, bytes] : scenario.before) dir.write(name, bytes);
  Recording made;
  made.run = test::traced_run(TALLYGEN_BINARY, dir.path, test::input_lines(test::typical_replies));
  made.after = read_directory(dir.path);
  return recorded.emplace(scenario.name, std::move(made)).first->second;
}

std::string operations_text(const std::vector<FsOp>& ops) {
  std::string text;
  for (std::size_t i = 0; i < ops.size(); ++i)
    text += "\n  #" + std::to_string(i) + " " + ops[i].call;
  return text;
}

// ---- Order rules --------------------------------------------------------------------

const std::string record_name = ".VOTE.step";

std::string name_of(const CrashDisk& disk, int file) {
  for (const auto& [name, target] : disk.names)
    if (target == file) return name;
  return "a file without a name";
}

std::string change_text(const test::NameChange& change) {
  if (change.kind == FsOpKind::rename) return "rename of " + change.name + " to " + change.to;
  return (change.kind == FsOpKind::unlink ? "removal of " : "creation of ") + change.name;
}

bool is_list(const CrashDisk& disk, int file) {
  auto found = disk.names.find(list_name);
  return file >= 0 && found != disk.names.end() && found->second == file;
}

// Rule 4 at the first rename and at the list's first write.
void check_record_durable(const CrashDisk& disk, const std::string& at,
                          std::vector<std::string>& faults) {
  auto durable = disk.durable_names.find(record_name);
  if (durable == disk.durable_names.end()) {
    faults.push_back(at + "comes before the record's name is flushed");
    return;
  }
  const test::ModelFile& record = disk.files[durable->second];
  if (record.durable.empty() || !record.unflushed.empty())
    faults.push_back(at + "comes before the record's bytes are flushed");
}

struct OrderState {
  bool list_written = false;
  bool renamed = false;
};

// Rules 1, 2, 4 and 5 before an operation; rules 3 and 6 at the exit.
void check_before(const CrashDisk& disk, const FsOp& op, const std::string& at, OrderState& order,
                  std::vector<std::string>& faults) {
  const int file = test::file_of(disk, op.handle);
  if (op.kind == FsOpKind::write || op.kind == FsOpKind::truncate) {
    for (std::size_t other = 0; other < disk.files.size(); ++other)
      if (static_cast<int>(other) != file && !disk.files[other].unflushed.empty())
        faults.push_back(at + "comes while " + name_of(disk, static_cast<int>(other)) +
                         " has changes not flushed");
    if (is_list(disk, file) && op.kind == FsOpKind::truncate && order.list_written)
      faults.push_back(at + "cuts the list after writing it");
    if (is_list(disk, file) && op.kind == FsOpKind::write && !order.list_written) {
      order.list_written = true;
      check_record_durable(disk, at, faults);
    }
  }
  if (op.kind == FsOpKind::rename) {
    if (disk.names.contains(op.name) && !disk.files[disk.names.at(op.name)].unflushed.empty())
      faults.push_back(at + "renames a file whose bytes are not flushed");
    if (!order.renamed) check_record_durable(disk, at, faults);
    order.renamed = true;
  }
  if (op.kind == FsOpKind::unlink && op.name == record_name)
    for (const test::NameChange& change : disk.unflushed_names)
      if (change.kind == FsOpKind::rename)
        faults.push_back(at + "removes the record while the " + change_text(change) +
                         " is not flushed");
  if (op.kind == FsOpKind::exit) {
    for (std::size_t other = 0; other < disk.files.size(); ++other)
      if (!disk.files[other].unflushed.empty())
        faults.push_back(at + "exits while " + name_of(disk, static_cast<int>(other)) +
                         " has changes not flushed");
    for (const test::NameChange& change : disk.unflushed_names)
      faults.push_back(at + "exits while the directory's " + change_text(change) +
                       " is not flushed");
  }
}

std::vector<std::string> order_faults(const std::vector<FsOp>& ops, const CrashScenario& scenario) {
  CrashDisk disk = test::disk_holding(scenario.before);
  std::vector<std::string> faults;
  OrderState order;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const std::string at = "#" + std::to_string(i) + " " + ops[i].call + ": ";
    check_before(disk, ops[i], at, order, faults);
    if (std::string disagreement = test::replay(disk, ops[i]); !disagreement.empty())
      faults.push_back("#" + std::to_string(i) + " " + disagreement);
  }
  if (!order.list_written) faults.push_back("the list is never written");
  if (ops.empty() || ops.back().kind != FsOpKind::exit) faults.push_back("no exit at the end");
  return faults;
}

// ---- Crash points ---------------------------------------------------------------------

struct CrashPoint {
  std::size_t applied = 0;  // operations done before the power cut
  std::set<DirectoryState> states{};
  bool in_list_append = false;  // between the list's first change and its flush
  bool in_renames = false;      // renames made and not yet flushed
};

bool changes_list(const CrashDisk& disk, const FsOp& op) {
  if (op.kind == FsOpKind::open) return op.name == list_name && !disk.names.contains(list_name);
  return (op.kind == FsOpKind::write || op.kind == FsOpKind::truncate) &&
         is_list(disk, test::file_of(disk, op.handle));
}

bool flushes_list(const CrashDisk& disk, const FsOp& op) {
  return op.kind == FsOpKind::flush_all ||
         (op.kind == FsOpKind::flush && is_list(disk, test::file_of(disk, op.handle)));
}

std::vector<CrashPoint> crash_points(const std::vector<FsOp>& ops, const DirectoryState& before) {
  CrashDisk disk = test::disk_holding(before);
  std::vector<CrashPoint> points;
  bool in_append = false, append_done = false;
  for (std::size_t applied = 0;; ++applied) {
    const bool in_renames =
        std::any_of(disk.unflushed_names.begin(), disk.unflushed_names.end(),
                    [](const test::NameChange& change) { return change.kind == FsOpKind::rename; });
    points.push_back({applied, test::states_after_power_cut(disk), in_append, in_renames});
    if (applied == ops.size()) return points;
    const FsOp& op = ops[applied];
    if (!append_done && !in_append && changes_list(disk, op)) in_append = true;
    if (in_append && flushes_list(disk, op)) {
      in_append = false;
      append_done = true;
    }
    test::replay(disk, op);
  }
}

// ---- What a power cut may leave ---------------------------------------------------

std::optional<std::string> file_in(const DirectoryState& state, const std::string& name) {
  auto found = state.find(name);
  if (found == state.end()) return std::nullopt;
  return found->second;
}

// The list's bytes before its append point: up to its first 0x1A, or up to
// the NUL bytes at its end.
std::string list_text(const std::string& list) {
  std::string text = list.substr(0, list.find('\x1A'));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The list's old text followed by a first part of the new line, or by NUL bytes.
bool list_cut_short(const CrashScenario& scenario, const std::optional<std::string>& list) {
  if (!list) return false;
  const std::string base =
      scenario.list_after.substr(0, scenario.list_after.size() - new_line.size());
  if (!list->starts_with(base)) return false;
  const std::string rest = list->substr(base.size());
  const bool nul_bytes =
      rest.size() <= new_line.size() && rest.find_first_not_of('\0') == std::string::npos;
  return nul_bytes || (rest.size() < new_line.size() && new_line.starts_with(rest));
}

struct Versions {
  bool old_version = false;
  bool new_version = false;
};

Versions versions_of(const DirectoryState& state, const DirectoryState& before,
                     const DirectoryState& after, const std::string& name) {
  const auto now = file_in(state, name);
  return {.old_version = now == file_in(before, name), .new_version = now == file_in(after, name)};
}

bool is_temporary(const std::string& name) {
  for (const std::string& subject : subject_names)
    if (name.starts_with("." + subject + ".") && name.ends_with(".tmp")) return true;
  return false;
}

// The state without the step's own hidden files: what the sysop sees.
DirectoryState seen(const DirectoryState& state) {
  DirectoryState shown;
  for (const auto& [name, bytes] : state)
    if (!is_temporary(name) && name != record_name) shown.emplace(name, bytes);
  return shown;
}

bool has_whole_record(const DirectoryState& state) {
  const auto record = file_in(state, record_name);
  return record && record->ends_with("\n") && record->find("\nend ") != std::string::npos;
}

std::vector<std::string> power_cut_problems(const CrashScenario& scenario,
                                            const DirectoryState& state, const CrashPoint& point) {
  std::vector<std::string> problems;
  const DirectoryState after = state_after(scenario);
  const auto list = file_in(state, list_name);
  const bool list_old = list == file_in(scenario.before, list_name);
  const bool list_new = list == file_in(after, list_name);
  const bool list_cut = !list_old && !list_new && list_cut_short(scenario, list);
  if (!list_old && !list_new && !list_cut)
    problems.push_back("the list is neither old, nor new, nor cut short by its append");
  if (list_cut && !point.in_list_append)
    problems.push_back("the list is cut short outside its own append");
  for (const std::string& name : subject_names) {
    const Versions version = versions_of(state, scenario.before, after, name);
    if (!version.old_version && !version.new_version)
      problems.push_back(name + " is torn: neither its old bytes nor its new ones");
  }
  if (!has_whole_record(state) && seen(state) != seen(scenario.before) && seen(state) != after)
    problems.push_back("without a whole record, the files are neither as before nor as after");
  for (const auto& [name, bytes] : state)
    if (name != list_name && name != record_name && !is_temporary(name) &&
        std::find(subject_names.begin(), subject_names.end(), name) == subject_names.end() &&
        file_in(scenario.before, name) != bytes)
      problems.push_back(name + " is a file the run should not have left");
  return problems;
}

// Problems counted by kind, each with its first example.
struct Findings {
  std::map<std::string, std::pair<int, std::string>> by_kind;
  void add(const std::string& kind, const std::string& example) {
    auto& [count, first] = by_kind[kind];
    if (count++ == 0) first = example;
  }
  std::string report() const {
    std::string text;
    for (const auto& [kind, found] : by_kind)
      text +=
          "\n" + kind + " (" + std::to_string(found.first) + " states), first at " + found.second;
    return text;
  }
};

void print_figures(const std::string& scenario, const std::string& figures) {
  std::cout << "[ figures  ] " << scenario << ": " << figures << std::endl;
  ::testing::Test::RecordProperty("figures", figures);
}

struct PowerCuts {
  Findings findings;
  std::size_t points = 0;
  std::size_t checked = 0;      // states, summed over the crash points
  std::size_t distinct = 0;     // states, over all crash points
  std::size_t mixed = 0;        // distinct states that show neither before nor after
  std::size_t with_record = 0;  // distinct states that hold a whole record
};

// Every state that a power cut at every crash point may leave, checked.
PowerCuts power_cuts(const std::vector<FsOp>& ops, const CrashScenario& scenario) {
  const std::vector<CrashPoint> points = crash_points(ops, scenario.before);
  PowerCuts cuts;
  std::set<DirectoryState> distinct;
  for (const CrashPoint& point : points) {
    for (const DirectoryState& state : point.states) {
      ++cuts.checked;
      distinct.insert(state);
      const std::string at = "crash point " + std::to_string(point.applied) + " (after " +
                             (point.applied ? ops[point.applied - 1].call : "nothing") +
                             "):" + described(state);
      for (const std::string& problem : power_cut_problems(scenario, state, point))
        cuts.findings.add(problem, at);
    }
  }
  for (const DirectoryState& state : distinct) {
    cuts.mixed += seen(state) != seen(scenario.before) && seen(state) != state_after(scenario);
    cuts.with_record += has_whole_record(state);
  }
  for (const DirectoryState& state : points.back().states)
    if (state != state_after(scenario))
      cuts.findings.add("after the exit a power cut may leave more than everything new",
                        "the end:" + described(state));
  cuts.points = points.size();
  cuts.distinct = distinct.size();
  return cuts;
}

std::set<DirectoryState> distinct_states(const std::vector<FsOp>& ops,
                                         const DirectoryState& before) {
  std::set<DirectoryState> distinct;
  for (const CrashPoint& point : crash_points(ops, before))
    distinct.insert(point.states.begin(), point.states.end());
  return distinct;
}

// ---- The next run ------------------------------------------------------------------

// How the runs after the crashes ended: as before the crashed run, as after
// it, or neither (each a finding).
struct Outcomes {
  Findings findings;
  std::size_t as_before = 0, as_after = 0;
  std::string figures(const std::string& run) const {
    return run + ": " + std::to_string(as_before) + " as before, " + std::to_string(as_after) +
           " as after";
  }
};

// The subject 7 files and the list as `base` has them, with subject 8
// written and its line where the list's text ends.
DirectoryState with_second_subject(DirectoryState base) {
  base[list_name] = list_text(base[list_name]) + second_line + "\r\n";
  base["VOTE.U8"] = "";
  base["VOTE.S8"] = " 0 \r\n";
  base["VOTE.P8"] = " 0 \r\n 1 \r\nYes\r\n";
  return base;
}

// The files before the crashed run as --repair leaves them: the NUL bytes at
// the end of the list cut away.
DirectoryState without_list_padding(DirectoryState base) {
  if (auto list = base.find(list_name); list != base.end())
    list->second.erase(list->second.find_last_not_of('\0') + 1);
  return base;
}

// --repair ends with what --check finds in what it leaves: its status is
// --check's.
int check_status(const test::TempDir& dir) {
  return test::run_program({.arguments = {"--check"}, .directory = dir.path}).status;
}

// The run in a directory that holds the crashed state: --repair, or the second subject.
void check_next_run(const CrashScenario& scenario, const DirectoryState& crashed, bool repair,
                    Outcomes& outcomes) {
  test::TempDir dir;
  for (const auto& [name, bytes] : crashed) dir.write(name, bytes);
  test::RunOptions options{.directory = dir.path};
  if (repair)
    options.arguments = {"--repair"};
  else
    options.input = test::input_lines(second_replies);
  const test::RunResult result = test::run_program(options);
  const DirectoryState left = read_directory(dir.path);
  const DirectoryState before =
      repair ? without_list_padding(scenario.before) : with_second_subject(scenario.before);
  const DirectoryState after =
      repair ? state_after(scenario) : with_second_subject(state_after(scenario));
  const std::string at = "the state" + described(crashed) + "\n    which the run left as" +
                         described(left) + "\n    with status " + std::to_string(result.status);
  if (result.status != (repair ? check_status(dir) : 0))
    outcomes.findings.add("the run after the crash failed", at);
  if (left == before)
    ++outcomes.as_before;
  else if (left == after)
    ++outcomes.as_after;
  else
    outcomes.findings.add("the run after the crash leaves neither the files before nor after", at);
}

// ---- The tests -------------------------------------------------------------------------

class CrashReplay : public ::testing::TestWithParam<CrashScenario> {
 protected:
  void SetUp() override {
    const Recording& made = recording(GetParam());
    if (!made.run.skipped.empty()) GTEST_SKIP() << made.run.skipped;
    ops = &made.run.ops;
    ASSERT_EQ(made.run.status, 0) << "the recorded run failed";
    ASSERT_TRUE(made.run.unmodelled.empty())
        << "calls the replay does not model: " << ::testing::PrintToString(made.run.unmodelled);
    ASSERT_EQ(made.after, state_after(GetParam()))
        << "the recorded run left other files than expected:" << described(made.after);
    CrashDisk disk = test::disk_holding(GetParam().before);
    for (const FsOp& op : *ops) test::replay(disk, op);
    ASSERT_EQ(test::current_state(disk), made.after)
        << "the replayed log does not give what the run left; operations:" << operations_text(*ops);
  }
  const std::vector<FsOp>* ops = nullptr;
};

TEST_P(CrashReplay, FilesAreFlushedAndRenamedInOrder) {
  const std::vector<std::string> faults = order_faults(*ops, GetParam());
  std::string text;
  for (const std::string& fault : faults) text += "\n  " + fault;
  EXPECT_TRUE(faults.empty()) << "order faults:" << text
                              << "\noperations:" << operations_text(*ops);
}

TEST_P(CrashReplay, EveryPowerCutLeavesWholeFilesAndARecordForAnyMix) {
  const PowerCuts cuts = power_cuts(*ops, GetParam());
  EXPECT_TRUE(cuts.findings.by_kind.empty())
      << "states a power cut may leave that break the rules:" << cuts.findings.report()
      << "\noperations:" << operations_text(*ops);
  print_figures(GetParam().name,
                std::to_string(ops->size()) + " operations, " + std::to_string(cuts.points) +
                    " crash points, " + std::to_string(cuts.checked) + " states checked (" +
                    std::to_string(cuts.distinct) + " distinct, " + std::to_string(cuts.mixed) +
                    " of them neither before nor after, " + std::to_string(cuts.with_record) +
                    " with a whole record)");
}

TEST_P(CrashReplay, TheRunAfterEveryPowerCutLeavesTheFilesAsBeforeOrAsAfter) {
  const CrashScenario& scenario = GetParam();
  const std::set<DirectoryState> distinct = distinct_states(*ops, scenario.before);
  Outcomes repaired, next;
  for (const DirectoryState& state : distinct) {
    check_next_run(scenario, state, true, repaired);
    check_next_run(scenario, state, false, next);
  }
  EXPECT_TRUE(repaired.findings.by_kind.empty())
      << "--repair after a crash:" << repaired.findings.report();
  EXPECT_TRUE(next.findings.by_kind.empty())
      << "a next run after a crash:" << next.findings.report();
  print_figures(scenario.name, std::to_string(distinct.size()) + " states; " +
                                   repaired.figures("--repair") + "; " +
                                   next.figures("a new subject"));
}

// A failing call inside the commit: strace makes the n-th rename, fsync,
// fdatasync or write fail with EIO, for every n the run makes. The run
// reports it; --repair then leaves the files as before or as after.
// And a run killed at each of its calls that touch files (SIGKILL on entering
// the n-th one, for every n until the run gets past its last): --repair then
// leaves the files as before or as after, and so does a next run, which
// writes its own subject whole.
struct InjectedFault {
  const char* name;
  const char* action;  // strace's inject= action
  std::vector<const char*> calls;
  bool killed = false;  // the run ends by the signal; the next run is checked too
};

const InjectedFault injected_faults[] = {
    {"an injected EIO", "error=EIO", {"rename", "fsync", "fdatasync", "write", "unlink"}},
    {"a SIGKILL",
     "signal=SIGKILL",
     {"openat", "write", "ftruncate", "fdatasync", "fsync", "rename", "unlink", "flock"},
     true},
};

TEST_P(CrashReplay, AFailingOrKilledCallIsFinishedByTheNextRun) {
  const CrashScenario& scenario = GetParam();
  for (const InjectedFault& fault : injected_faults) {
    Outcomes repaired, next;
    std::size_t failed_runs = 0;
    for (const char* call : fault.calls) {
      const auto made = std::count_if(ops->begin(), ops->end(), [&](const FsOp& op) {
        return op.call.starts_with(std::string(call) + " ");
      });
      // A killed run has not got past the n-th call: the next n is tried
      // (the writes to standard output count too).
      bool hit = true;
      for (long n = 1; fault.killed ? hit && n <= 200 : n <= made + 1; ++n) {
        test::TempDir dir;
        for (const auto& [name, bytes] : scenario.before) dir.write(name, bytes);
        const std::string inject =
            "inject=" + std::string(call) + ":" + fault.action + ":when=" + std::to_string(n);
        const test::TracedRun run = test::traced_run(
            TALLYGEN_BINARY, dir.path, test::input_lines(test::typical_replies), {"-e", inject});
        if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
        hit = run.status == 128 + SIGKILL;
        failed_runs += run.status != 0;
        const DirectoryState left = read_directory(dir.path);
        check_next_run(scenario, left, true, repaired);
        if (fault.killed) check_next_run(scenario, left, false, next);
      }
    }
    EXPECT_TRUE(repaired.findings.by_kind.empty())
        << "--repair after " << fault.name << ":" << repaired.findings.report();
    EXPECT_TRUE(next.findings.by_kind.empty())
        << "a next run after " << fault.name << ":" << next.findings.report();
    std::string figures = std::to_string(failed_runs) + " runs failed by " + fault.name + "; " +
                          repaired.figures("--repair");
    if (fault.killed) figures += "; " + next.figures("a new subject");
    print_figures(scenario.name, figures);
  }
}

// ---- The checks themselves ---------------------------------------------------------

// The recorded run with one step taken out of order or left out: each must
// break an order rule and leave a state that a power cut makes wrong.
struct Misordering {
  const char* name;
  void (*change)(std::vector<FsOp>& ops);
  const char* order_fault;  // a part of the order fault it must give
  // Whether a power cut on the model shows it; the model keeps the changes of
  // names in the order they were made, as journalling file systems do.
  bool power_cut_finds = true;
};

std::size_t index_of(const std::vector<FsOp>& ops, std::string_view call_start) {
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (ops[i].call.starts_with(call_start)) return i;
  ADD_FAILURE() << "the recorded run has no " << call_start;
  return ops.size() - 1;
}

void move_before(std::vector<FsOp>& ops, std::string_view moved, std::string_view before) {
  const FsOp op = ops[index_of(ops, moved)];
  ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(index_of(ops, moved)));
  ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(index_of(ops, before)), op);
}

void leave_out(std::vector<FsOp>& ops, std::string_view call_start) {
  ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(index_of(ops, call_start)));
}

// Leaves out the first call that starts so and comes after `after`.
void leave_out_after(std::vector<FsOp>& ops, std::string_view call_start, std::string_view after) {
  for (std::size_t i = index_of(ops, after); i < ops.size(); ++i)
    if (ops[i].call.starts_with(call_start)) {
      ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  ADD_FAILURE() << "the recorded run has no " << call_start << " after " << after;
}

const Misordering misorderings[] = {
    {"a new version renamed before its flush",
     [](std::vector<FsOp>& ops) { leave_out(ops, "fdatasync .VOTE.S7."); },
     "renames a file whose bytes are not flushed"},
    {"the record's bytes not flushed",
     [](std::vector<FsOp>& ops) { leave_out(ops, "fdatasync .VOTE.step"); },
     "comes before the record's bytes are flushed"},
    {"the list written before the record",
     [](std::vector<FsOp>& ops) {
       move_before(ops, "ftruncate VOTE", "write .VOTE.step");
       move_before(ops, "write VOTE", "write .VOTE.step");
     },
     "comes before the record's name is flushed"},
    {"the directory not flushed after the renames",
     [](std::vector<FsOp>& ops) { leave_out_after(ops, "fsync .", "fdatasync VOTE"); },
     "removes the record while the rename of .VOTE.U7.", false},
    {"the list not flushed before the exit",
     [](std::vector<FsOp>& ops) { leave_out(ops, "fdatasync VOTE"); },
     "exits while VOTE has changes not flushed"},
    {"the list cut after its write",
     [](std::vector<FsOp>& ops) { move_before(ops, "ftruncate VOTE", "fdatasync VOTE"); },
     "cuts the list after writing it"},
};

TEST(CrashReplayChecks, CatchEveryStepOutOfOrder) {
  const CrashScenario& scenario = scenarios[2];  // the list is cut and written
  const Recording& made = recording(scenario);
  if (!made.run.skipped.empty()) GTEST_SKIP() << made.run.skipped;
  ASSERT_EQ(made.run.status, 0);
  for (const Misordering& misordering : misorderings) {
    SCOPED_TRACE(misordering.name);
    std::vector<FsOp> ops = made.run.ops;
    misordering.change(ops);
    std::string faults;
    for (const std::string& fault : order_faults(ops, scenario)) faults += "\n  " + fault;
    EXPECT_NE(faults.find(misordering.order_fault), std::string::npos) << "order faults:" << faults;
    if (misordering.power_cut_finds) {
      EXPECT_FALSE(power_cuts(ops, scenario).findings.by_kind.empty())
          << "no power cut finds it; operations:" << operations_text(ops);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashReplay, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallygen
