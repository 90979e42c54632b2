// The write step's record: what a commit is about to do (which temporary
// files take which names, and the line the list gets where), written and
// flushed before its first rename, so that a run that finds it after a crash
// can finish the commit. Text with every name and the line counted, and a
// checksum last: a record cut short by a crash is seen as incomplete.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallygen::files {

// Beside the list, in the directory whose runs take turns.
inline constexpr char step_record_name[] = ".VOTE.step";

struct StepRename {
  std::string from;  // a temporary file, from the current directory
  std::string to;    // the name it takes
};

struct StepRecord {
  std::vector<StepRename> renames;
  std::string list;        // the list's name from the current directory
  long long position = 0;  // where the line goes: the list's end of text
  long long old_size = 0;  // the list's length before
  std::string line;        // the bytes appended, line end included
};

std::string encode_step_record(const StepRecord& record);

// The record the bytes hold when they are whole and well formed. The renames
// of whatever part of them reads are given to `partial` in any case.
std::optional<StepRecord> decode_step_record(std::string_view bytes,
                                             std::vector<StepRename>& partial);

// A temporary file's name beside `path`: the run's process identifier and a
// random part, ".VOTE.U7.4711-k3q9z0a1.tmp" beside VOTE.U7, so that no other
// user can foresee it and a later run can tell whether its run is alive.
std::string temporary_name_beside(std::string_view path, long process,
                                  const unsigned char (&random)[8]);

// Whether `name` (a path from the current directory) is a temporary file of
// the write step, as temporary_name_beside() makes them, or an older build's
// ".VOTE.U7.tmp".
bool is_step_temporary(std::string_view name);
// The process identifier in a temporary file's name; 0 when it has none.
long temporary_owner(std::string_view name);
// Whether the rename is one the step makes: a temporary beside its file, of
// the subject files' names, inside the current directory.
bool is_step_rename(const StepRename& rename);

}  // namespace tallygen::files
