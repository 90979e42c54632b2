// The write step's side of opening and closing: a file of the step is opened
// through the handle the step took at its start, or written under a temporary
// name that takes the file's own at the commit; the list's line is written
// by the commit.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "files/file_names.h"
#include "files/opening.h"

namespace tallygen::files {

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
