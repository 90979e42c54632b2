// Numbered text files: a table of files opened by number for output or append,
// each with a buffer of its own, written by print statements and closed again.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_modes.h"
#include "files/write_step.h"  // the write step of a run's files

namespace tallygen::files {

inline constexpr int no_record_length = -1;

// Opens the named file under the number (1 to 255): for output, the old
// content is cut away at the first write-out; for append, writing starts at
// the file's end of text, and a failed write-out puts the file back as it
// was. The file is locked until it is closed (70 when another run keeps it
// past the lock wait), and its bytes are flushed to stable storage at the close.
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

}  // namespace tallygen::files
