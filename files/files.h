// Numbered text files: a table of files opened by number for output or append,
// each with a buffer of its own, written by print statements and closed again.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallygen::files {

inline constexpr std::uint16_t mode_output = 2;
inline constexpr std::uint16_t mode_append = 8;
inline constexpr int no_record_length = -1;

// Opens the named file under the number (1 to 255): for output, the old
// content is cut away at the first write-out; for append, writing starts at
// the file's end of text, and a failed write-out puts the file back as it
// was. The file is locked until it is closed (70 when another run keeps it
// for 10 seconds), and its bytes are flushed to stable storage at the close.
// Failures are run-time errors (52 to 76, 5, 7).
void open_file(std::string_view name, int number, int record_length, std::uint16_t mode);

// Makes the file the destination of the one print statement that follows.
void select_for_print(int number);

// Closes each listed number that is open (no error for one that is not); an
// empty list closes every file.
void close_files(std::span<const int> numbers);
// Closes every open file, also when closing one of them fails (the first
// failure is raised once all are closed), and lets a write step go: what it
// had not yet renamed is removed. The program's end runs it.
void close_all();

// The write step: a run's files are written as one step that other runs in
// the same directory wait for, in which every lock is taken before the first
// write and the replaced files change all at once.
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
//    start, in the order given, within one deadline of 10 seconds (70 when
//    another process keeps a lock past it). flock() where the file system has
//    it, else an fcntl() lock (NFS), else none. What a crashed run left is
//    then put right, and the list's end read anew.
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

}  // namespace tallygen::files
