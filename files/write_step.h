// The write step's side of opening and closing: a file of the step is opened
// through the handle the step took at its start, or written under a temporary
// name that takes the file's own at the commit.
#pragma once
#include <optional>

#include "files/file_names.h"
#include "files/opening.h"

namespace tallygen::files {

// The handle for a file of the running step; nothing when no step runs or the
// file is not one of its files.
std::optional<OpenedHandle> open_in_step(const FileName& path, bool append);
// The normalised name of a file of the running step, given as the step was
// (nullptr: none), so that its open asks nothing of the system again.
const FileName* name_in_step(std::string_view name);
// The locked handle of the directory that holds the file, when the running
// step holds it, else -1.
int step_directory_of(const std::string& full_path);

// The file's new version is written and flushed: the commit may rename it.
void completed_in_step(const char* full_path);

// Lets the step go after a failure or a signal: the new versions not yet
// renamed are removed, the locks released.
void abort_write_step();

}  // namespace tallygen::files
