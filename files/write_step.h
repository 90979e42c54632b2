// The write step: a run's files are written as one step that other runs in
// the same directory wait for, in which every lock is taken before the first
// write and the replaced files change all at once. Below its start and end,
// its side of the file table's opening and closing: a file of the step is
// opened through the handle the step took at its start, or written under a
// temporary name that takes the file's own at the commit; the list's line is
// written by the commit.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_names.h"

namespace tallygen::files {

struct StepFile {
  std::string_view name;       // as open takes it
  std::uint16_t mode;          // mode_output or mode_append
  bool keep_existing = false;  // the step is refused when the name is taken
};

// 1. Every name is checked (64, 68), and every file opened: the list for
//    append (created when missing), each file for output that exists; a
//    refusal raises its error now, before anything is written. A file to
//    keep that exists refuses the step (core::Refusal, file_exists_status),
//    now and again once the locks are taken.
// 2. A file of the step opened for output is written under a temporary name
//    (its old owner, permission bits and attributes given first) and flushed
//    at its close, so that its old version stays whole until the commit; a
//    symbolic link, a file of several links, a device, or a file whose owner
//    or attributes the run cannot keep, is written in place, under the locks.
// 3. The list's open takes the locks: the current directory (advisory, so
//    programs taking no lock never notice), then each file found at the
//    start, in the order given, within one deadline, the lock wait of
//    opening.h (70 when another process keeps a lock past it). flock()
//    where the file system has it, else an fcntl() lock (NFS), else none.
//    What a crashed run left is then put right, and the list's end read
//    anew.
// 4. The list's close commits: a record of the renames and the line, made
//    durable; the renames, the line, the flushes; the record goes.
void begin_write_step(std::span<const StepFile> files);
// The locks are let go.
void end_write_step();

// Puts right what a crashed write step left in the current directory, under
// the step's lock, and tells each change in `changes`.
void repair_write_step(std::vector<std::string>& changes);

// Whether a write step of this run found no lock of any kind to take.
bool write_step_ran_unlocked();

// ---- The file table's side ----

struct OpenedHandle;  // files/opening.h

// The handle for a file of the running step; nothing when no step runs or the
// file is not one of its files. The list's open takes the step's locks.
std::optional<OpenedHandle> open_in_step(const FileName& path, bool append);
// The normalised name of a file of the running step, given as the step was
// (nullptr: none), so that its open asks nothing of the system again.
const FileName* name_in_step(std::string_view name);
// The locked handle of the directory that holds the file, when the running
// step holds it, else -1.
int step_directory_of(const std::string& full_path);

// The file's new version is written and flushed: the commit may rename it.
void completed_in_step(const char* full_path);

// The list's bytes, as its buffer is written out: kept for the commit.
void gather_for_commit(const std::uint8_t* bytes, std::size_t count);

// The list at its close: the handle, positioned where its text ends (its
// open's scan), and what a failure puts back.
struct ListAppend {
  int handle;          // -1: the list is missing, and the commit makes it
  long long position;  // where the line goes
  long long old_size;
  std::span<const std::uint8_t> old_end;  // the old bytes from `position` on, NUL bytes not kept
};
// Commits the step with the bytes gathered as the list's line; the error's
// number when a call failed (0: none). Once its record is durable, a failure
// leaves the rest for the next run to finish.
int commit_write_step(ListAppend append);

// Lets the step go after a failure or a signal: the new versions not yet
// renamed are removed (unless the record names them), the locks released.
void abort_write_step();

}  // namespace tallygen::files
