// Numbered text files: a table of files opened by number for output or append,
// each with a buffer of its own, written by print statements and closed again.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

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
  std::string_view name;  // as open takes it
  std::uint16_t mode;     // mode_output or mode_append
};

// 1. Every name is checked (64, 68) before anything is locked.
// 2. The current directory is locked (advisory, so programs taking no lock
//    never notice); where it cannot be opened, the first file serves as the
//    lock instead, created when missing.
// 3. Each file that exists is opened (a refusal raises its error now) and
//    locked, in the order given; one deadline of 10 seconds for all: 70 when
//    another process keeps a lock past it.
// A file of the step opened for output is then written under a temporary
// name and flushed at its close, so that its old version stays whole until
// the commit; a symbolic link, a file of several links, a device, or a file
// whose owner the run cannot keep, is written in place.
void begin_write_step(std::span<const StepFile> files);
// The new versions take their names and their directories are flushed.
void commit_write_step();
// The locks are let go.
void end_write_step();

}  // namespace tallygen::files
