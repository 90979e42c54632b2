#include "files/files.h"

#include <new>
#include <optional>
#include <string>

#include "console/print.h"
#include "files/file_names.h"
#include "frame/error.h"
#include "frame/frame.h"
#include "platform/os_files.h"

namespace tallygen::files {
namespace {

using platform::FileAccess;
using platform::FileFailure;
using platform::FileResult;

constexpr int max_file_number = 255;
constexpr int max_record_length = 32767;
constexpr std::size_t default_buffer_size = 512;
constexpr long long scan_window = 128;
constexpr std::uint8_t end_of_text = 0x1A;
constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t file_line_width = 255;

// One open file. The entry, its buffer and its path share one block of memory.
struct FileEntry {
  std::uint8_t number;
  int handle;
  bool character_device;
  bool console_output;
  bool cut_pending;     // output: the file is cut at the first write-out
  bool cut_after_data;  // append over a 0x1A: the file ends after the new data
  bool wrote_data;
  std::uint8_t column;
  std::uint8_t width;
  std::size_t buffer_size;
  std::size_t count;
  std::uint8_t* buffer;
  const char* path;
};

struct State {
  FileEntry* table[max_file_number + 1] = {};  // by file number; nullptr: free
  FileEntry* current = nullptr;                // the current output file
  int directory_handle = -1;                   // the current directory, locked
};
State state;

const platform::FileOps& os() { return platform::file_ops(); }

// The error for a call that the system refused: 70 when another process's use
// of the file or a read-only file system is the cause, 57 when the device
// failed, else 75.
int refusal_error(FileFailure failure) {
  switch (failure) {
    case FileFailure::sharing_refused:
    case FileFailure::write_protected: return 70;
    case FileFailure::device_error: return 57;
    default: return 75;
  }
}

// Ends the running print statement: its bytes go to the screen again.
void deselect() { state.current = nullptr; }

// The file number is free again.
void drop(FileEntry* entry) {
  state.table[entry->number] = nullptr;
  if (state.current == entry) deselect();
  os().release(entry);
}

void close_and_drop(FileEntry* entry) {
  os().close(entry->handle);  // the failure being reported is the earlier one
  drop(entry);
}

// ---- Write-out -------------------------------------------------------------

[[noreturn]] void write_refused(FileEntry& entry, FileFailure failure, bool closing) {
  deselect();
  if (closing) close_and_drop(&entry);
  frame::raise_error(refusal_error(failure));
}

[[noreturn]] void disk_full(FileEntry& entry) {
  deselect();
  close_and_drop(&entry);
  frame::raise_error(61);
}

// A character device's write: any refusal or shortfall is 57, except that a
// console may fall short by exactly one byte.
void check_device_write(const FileResult& result, std::size_t asked, bool console_output) {
  if (result.ok()) {
    auto written = static_cast<std::size_t>(result.value);
    if (written >= asked || (console_output && asked - written == 1)) return;
  }
  deselect();
  frame::raise_error(57);
}

// 1. A pending cut is carried out at the current position (0 after an open for output).
// 2. The buffer's count is taken and set to 0; with nothing in it, stop.
// 3. The bytes go to the system in one write.
// 4. A refused write raises 70 or 75 and the bytes are lost; within a close the
//    handle is closed and the entry dropped first, otherwise the entry stays.
// 5. A short write closes the handle, drops the entry and raises 61.
void write_out(FileEntry& entry, bool closing) {
  if (entry.cut_pending) {
    entry.cut_pending = false;
    if (FileResult cut = os().truncate(entry.handle); !cut.ok())
      write_refused(entry, cut.failure, closing);
  }
  std::size_t count = entry.count;
  entry.count = 0;
  if (count == 0) return;
  FileResult written = os().write(entry.handle, entry.buffer, count);
  if (entry.character_device) return check_device_write(written, count, entry.console_output);
  if (!written.ok()) write_refused(entry, written.failure, closing);
  if (written.value > 0) entry.wrote_data = true;
  if (static_cast<std::size_t>(written.value) < count) disk_full(entry);
}

// ---- The file set of output operations ---------------------------------------

// 1. A full buffer is written out first.
// 2. The byte goes into the buffer.
// 3. Column: a carriage return sets it to 0, a byte of 0x20 or above adds 1
//    (255 + 1 gives 0), any other byte leaves it.
// A character device never receives 0x1A; a disk file receives every byte.
void write_byte(std::uint8_t byte) {
  FileEntry& entry = *state.current;  // print writes to a file only while one is selected
  if (entry.character_device && byte == end_of_text) return;
  if (entry.count == entry.buffer_size) write_out(entry, false);
  entry.buffer[entry.count++] = byte;
  if (byte == carriage_return)
    entry.column = 0;
  else if (byte >= 0x20)
    ++entry.column;
}

void end_line() {
  write_byte(carriage_return);
  write_byte(line_feed);
}

void end_statement() {
  FileEntry& entry = *state.current;
  state.current = nullptr;
  if (entry.character_device) write_out(entry, false);
}

bool selected() { return state.current != nullptr; }

constexpr console::FileOutput file_output = {
    {write_byte, end_line, current_file_column, current_file_width, end_statement},
    selected,
    deselect};

// ---- Close -------------------------------------------------------------------

// 1. A disk file's buffer is written out (with a pending cut); a character
//    device's was written at the end of its last print statement. An append
//    that wrote over a 0x1A cuts the file after the new data.
// 2. The handle is closed; a refusal drops the entry and raises 70 or 75.
// 3. The entry is dropped.
void close_entry(FileEntry& entry) {
  if (!entry.character_device) {
    write_out(entry, true);
    if (entry.cut_after_data && entry.wrote_data)
      if (FileResult cut = os().truncate(entry.handle); !cut.ok())
        write_refused(entry, cut.failure, true);
  }
  FileResult closed = os().close(entry.handle);
  drop(&entry);
  if (!closed.ok()) frame::raise_error(refusal_error(closed.failure));
}

// Every entry is closed even when one fails, so that no other file loses its
// buffered bytes; the first failure is given back to be raised afterwards.
std::optional<frame::RunError> close_every_entry() {
  std::optional<frame::RunError> first_failure;
  for (FileEntry* entry : state.table) {
    if (entry == nullptr) continue;
    try {
      close_entry(*entry);
    } catch (const frame::RunError& error) {
      if (!first_failure) first_failure = error;
    }
  }
  return first_failure;
}

// ---- Open --------------------------------------------------------------------

[[noreturn]] void open_failed(const std::string& path, FileFailure failure, bool append);

// An access refusal. Append needs reading for its end-of-text scan: when the
// file opens for writing only, it is closed again and 75 raised.
[[noreturn]] void open_refused(const std::string& path, FileFailure failure, bool append) {
  if (append) {
    FileResult write_only = os().open_existing(path.c_str(), FileAccess::write_only);
    if (write_only.ok()) {
      os().close(static_cast<int>(write_only.value));
      frame::raise_error(75);
    }
    failure = write_only.failure;
  }
  frame::raise_error(failure == FileFailure::sharing_refused ? 70 : 75);
}

[[noreturn]] void open_failed(const std::string& path, FileFailure failure, bool append) {
  switch (failure) {
    case FileFailure::directory_missing: frame::raise_error(76);
    case FileFailure::device_error: frame::raise_error(57);
    case FileFailure::write_protected: frame::raise_error(70);
    case FileFailure::not_a_file: frame::raise_error(75);
    case FileFailure::access_refused:
    case FileFailure::sharing_refused: open_refused(path, failure, append);
    default: frame::raise_error(append ? 75 : 67);  // e.g. no free handle
  }
}

// A missing file is created empty, closed at once and opened again.
int create_and_reopen(const std::string& path, FileAccess access, bool append) {
  FileResult created = os().create(path.c_str());
  if (!created.ok()) {
    if (created.failure == FileFailure::no_free_entry) frame::raise_error(67);
    if (created.failure == FileFailure::device_error) frame::raise_error(57);
    frame::raise_error(created.failure == FileFailure::write_protected ? 70 : 75);
  }
  os().close(static_cast<int>(created.value));
  FileResult reopened = os().open_existing(path.c_str(), access);
  if (reopened.ok()) return static_cast<int>(reopened.value);
  if (reopened.failure == FileFailure::file_missing) frame::raise_error(53);
  open_failed(path, reopened.failure, append);
}

// Output asks for writing only, append for reading and writing; no sharing or
// locking is asked for.
int open_handle(const std::string& path, bool append) {
  FileAccess access = append ? FileAccess::read_write : FileAccess::write_only;
  FileResult opened = os().open_existing(path.c_str(), access);
  if (opened.ok()) return static_cast<int>(opened.value);
  if (opened.failure == FileFailure::file_missing) return create_and_reopen(path, access, append);
  open_failed(path, opened.failure, append);
}

FileEntry& make_entry(int number, int handle, std::size_t buffer_size, const std::string& path) {
  void* block = os().allocate(sizeof(FileEntry) + buffer_size + path.size() + 1);
  if (block == nullptr) {
    os().close(handle);
    frame::raise_error(7);
  }
  auto* entry = new (block) FileEntry{};
  entry->number = static_cast<std::uint8_t>(number);
  entry->handle = handle;
  entry->width = file_line_width;
  entry->buffer_size = buffer_size;
  entry->buffer = reinterpret_cast<std::uint8_t*>(entry + 1);
  char* path_copy = reinterpret_cast<char*>(entry->buffer + buffer_size);
  path.copy(path_copy, path.size());
  path_copy[path.size()] = '\0';
  entry->path = path_copy;
  state.table[number] = entry;
  return *entry;
}

[[noreturn]] void scan_refused(FileEntry& entry, FileFailure failure) {
  close_and_drop(&entry);
  frame::raise_error(refusal_error(failure));
}

// The end-of-text scan of an append:
// 1. An empty file is written from position 0.
// 2. Otherwise the last 128 bytes (all of a shorter file) are read.
// 3. Writing starts at the first 0x1A among them, or at the end when there is
//    none. A 0x1A found means the file ends after the new data (cut at close),
//    so nothing that followed the 0x1A outlives the append.
// 4. A refused call closes the handle, drops the entry and raises 70 or 75.
void seek_end_of_text(FileEntry& entry) {
  FileResult size = os().size(entry.handle);
  if (!size.ok()) scan_refused(entry, size.failure);
  long long position = size.value;
  if (size.value > 0) {
    long long start = size.value > scan_window ? size.value - scan_window : 0;
    if (FileResult at = os().seek(entry.handle, start); !at.ok()) scan_refused(entry, at.failure);
    std::uint8_t window[scan_window];
    auto wanted = static_cast<std::size_t>(size.value - start);
    std::size_t have = 0;
    while (have < wanted) {
      FileResult got = os().read(entry.handle, window + have, wanted - have);
      if (!got.ok()) scan_refused(entry, got.failure);
      if (got.value == 0) break;
      have += static_cast<std::size_t>(got.value);
    }
    for (std::size_t i = 0; i < have; ++i) {
      if (window[i] == end_of_text) {
        position = start + static_cast<long long>(i);
        entry.cut_after_data = true;
        break;
      }
    }
  }
  if (FileResult at = os().seek(entry.handle, position); !at.ok()) scan_refused(entry, at.failure);
}

// A character device is written a byte at a time, never cut and never scanned.
void make_device_entry(FileEntry& entry, const platform::DeviceInfo& device) {
  entry.character_device = true;
  entry.console_output = device.console_output;
  entry.buffer_size = 1;
  if (FileResult raw = os().set_raw(entry.handle); !raw.ok()) {
    close_and_drop(&entry);
    frame::raise_error(57);
  }
}

// Waits for the lock while signals are acted on; false when another run kept
// it all the while. A signal that stops the program leaves what is open to the
// end's close all.
bool locked(int handle) {
  for (;;) {
    FileResult result = os().lock(handle);
    if (result.ok()) return true;
    if (result.failure != FileFailure::interrupted) return false;
    frame::check_signals();
  }
}

bool path_is_open(const std::string& path) {
  for (const FileEntry* entry : state.table)
    if (entry != nullptr && path == entry->path) return true;
  return false;
}

}  // namespace

// The checks run in this order; the first that fails raises its error and
// nothing is entered in the file table.
// 1. Access or sharing requests (high byte) are not offered: 73. Only output
//    and append are built: another mode is 54.
// 2. An empty name: 52.
// 3. A named device is kept as it is; any other name is normalised (64, 68).
// 4. A number outside 1 to 255: 52.  5. A number already open: 55.
// 6. A record length other than -1 that is not 1 to 32767: 5.
// 7. No named device is available here: 68.
// 8. The buffer holds the record length, else 512 bytes.
// 9. The same path open under any number: 55.
// 10-11. The file is opened (created when missing).
// 12. The entry is made (7 without memory) and its file locked.
// 13. A character device is set up as such.
// 14. Output to a disk file: cut pending.  15. Append: the end-of-text scan.
void open_file(std::string_view name, int number, int record_length, std::uint16_t mode) {
  if ((mode >> 8) != 0) frame::raise_error(73);
  const auto kind = static_cast<std::uint8_t>(mode & 0xFF);
  if (kind != mode_output && kind != mode_append) frame::raise_error(54);
  if (name.empty()) frame::raise_error(52);
  const bool device = is_device_name(name);
  const FileName path =
      device ? FileName{std::string(name), std::string(name)} : normalise_file_name(name);
  if (number < 1 || number > max_file_number) frame::raise_error(52);
  if (state.table[number] != nullptr) frame::raise_error(55);
  if (record_length != no_record_length &&
      (record_length <= 0 || record_length > max_record_length))
    frame::raise_error(5);
  if (device) frame::raise_error(68);
  const std::size_t buffer_size = record_length == no_record_length
                                      ? default_buffer_size
                                      : static_cast<std::size_t>(record_length);
  if (path_is_open(path.full)) frame::raise_error(55);
  const bool append = kind == mode_append;
  const int handle = open_handle(path.from_here, append);
  FileEntry& entry = make_entry(number, handle, buffer_size, path.full);
  if (!locked(entry.handle)) {
    close_and_drop(&entry);
    frame::raise_error(70);
  }
  if (platform::DeviceInfo info = os().device_info(handle); info.character_device)
    make_device_entry(entry, info);
  else if (append)
    seek_end_of_text(entry);
  else
    entry.cut_pending = true;
}

// 1. A number outside 1 to 255, or not open: 52. (Every open file takes print
//    statements: only output and append are opened.)
// 2. The entry is the current output file until the statement ends.
void select_for_print(int number) {
  if (number < 1 || number > max_file_number || state.table[number] == nullptr)
    frame::raise_error(52);
  FileEntry& entry = *state.table[number];
  state.current = &entry;
  console::connect_file_output(&file_output);
}

int current_file_column() { return state.current ? state.current->column : 0; }
int current_file_width() { return state.current ? state.current->width : file_line_width; }

void close_files(std::span<const int> numbers) {
  deselect();
  if (numbers.empty()) {
    if (auto failure = close_every_entry()) throw *failure;
    return;
  }
  for (int number : numbers)
    if (number >= 1 && number <= max_file_number && state.table[number] != nullptr)
      close_entry(*state.table[number]);
}

void close_all() {
  deselect();
  std::optional<frame::RunError> failure = close_every_entry();
  unlock_directory();
  if (failure) throw *failure;
}

// A directory that cannot be opened or locked (no locks on its file system) is
// used without the lock.
void lock_directory() {
  if (state.directory_handle >= 0) return;
  FileResult opened = os().open_directory();
  if (!opened.ok()) return;
  state.directory_handle = static_cast<int>(opened.value);
  if (locked(state.directory_handle)) return;
  unlock_directory();
  frame::raise_error(70);
}

void unlock_directory() {
  if (state.directory_handle < 0) return;
  os().close(state.directory_handle);
  state.directory_handle = -1;
}

}  // namespace tallygen::files
