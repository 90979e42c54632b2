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
// the file's end of text. The file is locked until it is closed (70 when
// another run keeps it for 10 seconds). Failures are run-time errors (52 to
// 76, 5, 7).
void open_file(std::string_view name, int number, int record_length, std::uint16_t mode);

// Makes the file the destination of the one print statement that follows.
void select_for_print(int number);

// The column and the line width of the current output file, as the print
// statements read them (0 and 255 while none is selected).
int current_file_column();
int current_file_width();

// Closes each listed number that is open (no error for one that is not); an
// empty list closes every file.
void close_files(std::span<const int> numbers);
// Closes every open file, also when closing one of them fails (the first
// failure is raised once all are closed), and lets the directory go. The
// program's end runs it.
void close_all();

// Runs in the same directory take turns at writing their files: the current
// directory is locked (advisory, so programs taking no lock never notice) until
// unlock_directory() or close_all(). A run that finds it locked waits up to
// 10 seconds, then raises 70 "Permission denied".
void lock_directory();
void unlock_directory();

}  // namespace tallygen::files
