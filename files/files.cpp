#include "files/files.h"

#include <new>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/print.h"
#include "core/error.h"
#include "files/file_names.h"
#include "files/opening.h"
#include "files/testing.h"
#include "files/text_end.h"
#include "files/write_step.h"
#include "platform/os_files.h"

namespace tallygen::files {
namespace {

using platform::FileAccess;
using platform::FileFailure;
using platform::FileResult;

constexpr int max_file_number = 255;
constexpr int max_record_length = 32767;
constexpr std::size_t default_buffer_size = 512;
constexpr std::size_t scan_window = text_window;
constexpr std::uint8_t end_of_text = 0x1A;
constexpr std::uint8_t carriage_return = 0x0D;
constexpr std::uint8_t line_feed = 0x0A;
constexpr std::uint8_t file_line_width = 255;

// One open file. The entry, its buffer and its path share one block of memory.
struct FileEntry {
  std::uint8_t number;
  int handle;
  bool append;
  bool character_device;
  bool console_output;
  bool kept_by_step;  // a new version, or the step's list: the write step closes its handle
  bool commits_step;  // the step's list: its bytes go to the step's commit
  bool created;       // its directory is flushed at the close
  bool cut_pending;   // the file is cut at the first write-out
  bool changed;       // an append cut or wrote: a failure puts the old end back
  std::uint8_t column;
  std::uint8_t width;
  std::size_t buffer_size;
  std::size_t count;
  std::uint8_t* buffer;
  const char* path;
  // An append's way back: where it began, the file's old size and its old
  // bytes from there on (the 0x1A and what followed it), NUL bytes not kept.
  long long append_start;
  long long old_size;
  std::uint8_t old_end[scan_window];
  std::uint8_t old_end_count;
};

struct State {
  FileEntry* table[max_file_number + 1] = {};  // by file number; nullptr: free
  FileEntry* current = nullptr;                // the current output file
};
State state;

// Ends the running print statement: its bytes go to the screen again.
void deselect() { state.current = nullptr; }

// The file number is free again.
void drop(FileEntry* entry) {
  state.table[entry->number] = nullptr;
  if (state.current == entry) deselect();
  os().release(entry);
}

// The failure being reported is an earlier one: the close's own is not.
void close_and_drop(FileEntry* entry) {
  if (!entry->kept_by_step) os().close(entry->handle);
  drop(entry);
}

// ---- An append's way back ------------------------------------------------------

// A failed append leaves the file as it was: its old bytes from the append's
// start, its old length. The entry goes on from its start, as after the open.
void put_back(FileEntry& entry) {
  if (!entry.append || !entry.changed) return;
  put_back_end(entry.handle, entry.append_start,
               std::span<const std::uint8_t>(entry.old_end, entry.old_end_count), entry.old_size);
  os().seek(entry.handle, entry.append_start);
  entry.cut_pending = entry.append_start < entry.old_size;
  entry.changed = false;
}

// ---- Write-out -------------------------------------------------------------

// A failed write-out or close gives the number of the error it raises; the
// caller raises it (0: no failure). A close all closes every file first.
using Failure = int;
constexpr Failure no_failure = 0;

void raise_failure(Failure failure, const char* file = __builtin_FILE(),
                   unsigned line = __builtin_LINE()) {
  if (failure != no_failure) core::raise_error(failure, file, line);
}

Failure write_refused(FileEntry& entry, FileFailure failure, bool closing) {
  deselect();
  put_back(entry);
  if (closing) close_and_drop(&entry);
  return refusal_error(failure);
}

Failure disk_full(FileEntry& entry) {
  deselect();
  put_back(entry);
  close_and_drop(&entry);
  return 61;
}

// A character device's write: any refusal or shortfall is 57, except that a
// console may fall short by exactly one byte. A device that takes no output
// waits while signals are acted on.
Failure write_device(FileEntry& entry, std::size_t count) {
  console::send();  // what the screen gathered goes first, as it was printed first
  std::size_t done = 0;
  for (;;) {
    FileResult result = os().write(entry.handle, entry.buffer + done, count - done);
    if (result.value > 0) done += static_cast<std::size_t>(result.value);
    if (result.failure != FileFailure::interrupted) break;
    console::act_on_signals();
  }
  if (done >= count || (entry.console_output && count - done == 1)) return no_failure;
  deselect();
  return 57;
}

// 1. A pending cut is carried out at the current position: 0 after an open for
//    output, the append's start (with something to write) after an append.
// 2. The buffer's count is taken and set to 0; with nothing in it, stop.
// 3. The bytes go to the system in one write.
// 4. A refused write raises 70 or 75 and the bytes are lost; within a close the
//    handle is closed and the entry dropped first, otherwise the entry stays.
// 5. A short write closes the handle, drops the entry and raises 61.
// An append that fails is put back as it was first.
Failure write_out(FileEntry& entry, bool closing) {
  std::size_t count = entry.count;
  entry.count = 0;
  if (entry.commits_step) {
    gather_for_commit(entry.buffer, count);
    return no_failure;
  }
  if (entry.cut_pending && (count > 0 || !entry.append)) {
    entry.cut_pending = false;
    entry.changed = true;
    if (FileResult cut = os().truncate(entry.handle); !cut.ok())
      return write_refused(entry, cut.failure, closing);
  }
  if (count == 0) return no_failure;
  if (entry.character_device) return write_device(entry, count);
  entry.changed = true;
  FileResult written = os().write(entry.handle, entry.buffer, count);
  if (!written.ok()) return write_refused(entry, written.failure, closing);
  if (static_cast<std::size_t>(written.value) < count) return disk_full(entry);
  return no_failure;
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
  if (entry.count == entry.buffer_size) raise_failure(write_out(entry, false));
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
  if (entry.character_device) raise_failure(write_out(entry, false));
}

bool selected() { return state.current != nullptr; }

// The column and the line width of the current output file, as the print
// statements read them (0 and 255 while none is selected).
int file_column() { return state.current ? state.current->column : 0; }
int file_width() { return state.current ? state.current->width : file_line_width; }

constexpr console::FileOutput file_output = {
    {write_byte, end_line, file_column, file_width, end_statement}, selected, deselect};

// ---- Close -------------------------------------------------------------------

// What was written reaches stable storage before the close: the file's bytes,
// and the directory of a file that was created. A failure is the write
// failure it reveals.
Failure flush(FileEntry& entry) {
  FileResult flushed = os().flush(entry.handle);
  if (flushed.ok() && entry.created)
    flushed = os().flush_directory(entry.path, entry.handle, step_directory_of(entry.path));
  if (flushed.ok()) return no_failure;
  put_back(entry);
  close_and_drop(&entry);
  return flush_error(flushed.failure);
}

// 1. A disk file's buffer is written out (with a pending cut) and flushed; a
//    character device's was written at the end of its last print statement.
// 2. The handle is closed; a refusal drops the entry and raises 70 or 75. A
//    new version's handle stays with the write step, which renames it.
// 3. The entry is dropped.
// A failure has dropped the entry.
Failure close_entry(FileEntry& entry) {
  if (entry.commits_step) {
    write_out(entry, true);
    const Failure failure = commit_write_step(
        {.handle = entry.handle,
         .position = entry.append_start,
         .old_size = entry.old_size,
         .old_end = std::span<const std::uint8_t>(entry.old_end, entry.old_end_count)});
    drop(&entry);
    return failure;
  }
  if (!entry.character_device) {
    if (Failure failure = write_out(entry, true)) return failure;
    if (Failure failure = flush(entry)) return failure;
  }
  if (entry.kept_by_step) {
    completed_in_step(entry.path);
    drop(&entry);
    return no_failure;
  }
  FileResult closed = os().close(entry.handle);
  drop(&entry);
  return closed.ok() ? no_failure : refusal_error(closed.failure);
}

// Every entry is closed even when one fails, so that no other file loses its
// buffered bytes; the first failure is given back to be raised afterwards.
Failure close_every_entry() {
  Failure first_failure = no_failure;
  for (FileEntry* entry : state.table) {
    if (entry == nullptr) continue;
    Failure failure = close_entry(*entry);
    if (first_failure == no_failure) first_failure = failure;
  }
  return first_failure;
}

// ---- Open --------------------------------------------------------------------

FileEntry& make_entry(int number, const OpenedHandle& opened, std::size_t buffer_size,
                      const std::string& path) {
  void* block = os().allocate(sizeof(FileEntry) + buffer_size + path.size() + 1);
  if (block == nullptr) {
    if (!opened.kept_by_step) os().close(opened.handle);
    core::raise_error(7);
  }
  auto* entry = new (block) FileEntry{};
  entry->number = static_cast<std::uint8_t>(number);
  entry->handle = opened.handle;
  entry->kept_by_step = opened.kept_by_step;
  entry->commits_step = opened.commits_step;
  entry->created = opened.created;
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
  core::raise_error(refusal_error(failure));
}

// The end-of-text scan of an append:
// 1. An empty file is written from position 0.
// 2. Otherwise the last 128 bytes of its text (all of a shorter file) are
//    read; NUL bytes at its very end are not text, however many.
// 3. Writing starts at the first 0x1A among them, or at the end of the text
//    when there is none. What lies from there to the file's end is cut away
//    at the first write-out, before the new data, and kept to be put back
//    should the append fail.
// 4. A refused call closes the handle, drops the entry and raises 70 or 75.
void seek_end_of_text(FileEntry& entry) {
  FileResult size = os().size(entry.handle);
  if (!size.ok()) scan_refused(entry, size.failure);
  std::uint8_t window[text_window];
  const AppendPoint point = find_append_point(entry.handle, size.value, window);
  if (point.text.failure != FileFailure::none) scan_refused(entry, point.text.failure);
  entry.old_end_count = static_cast<std::uint8_t>(point.text.have - point.mark);
  std::copy(window + point.mark, window + point.text.have, entry.old_end);
  entry.append_start = point.position;
  entry.old_size = size.value;
  entry.cut_pending = point.position < size.value;
  if (FileResult at = os().seek(entry.handle, point.position); !at.ok())
    scan_refused(entry, at.failure);
}

// A character device is written a byte at a time, never cut and never scanned.
void make_device_entry(FileEntry& entry, const platform::DeviceInfo& device) {
  entry.character_device = true;
  entry.console_output = device.console_output;
  entry.buffer_size = 1;
  if (FileResult raw = os().set_raw(entry.handle); !raw.ok()) {
    close_and_drop(&entry);
    core::raise_error(57);
  }
}

// A file of the running write step comes from the step; any other is opened
// on its own.
OpenedHandle open_for(const FileName& path, bool append) {
  if (std::optional<OpenedHandle> opened = open_in_step(path, append)) return *opened;
  return open_handle(path.from_here, append);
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
// 13. A file just made, or a new version, is empty: nothing to set up. Else a
//     character device is set up as such.
// 14. Output to a disk file: cut pending.  15. Append: the end-of-text scan.
void open_file(std::string_view name, int number, int record_length, std::uint16_t mode) {
  if ((mode >> 8) != 0) core::raise_error(73);
  const auto kind = static_cast<std::uint8_t>(mode & 0xFF);
  if (kind != mode_output && kind != mode_append) core::raise_error(54);
  if (name.empty()) core::raise_error(52);
  const bool device = is_device_name(name);
  const FileName* in_step = device ? nullptr : name_in_step(name);
  const FileName path = device    ? FileName{std::string(name), std::string(name)}
                        : in_step ? *in_step
                                  : normalise_file_name(name);
  if (number < 1 || number > max_file_number) core::raise_error(52);
  if (state.table[number] != nullptr) core::raise_error(55);
  if (record_length != no_record_length &&
      (record_length <= 0 || record_length > max_record_length))
    core::raise_error(5);
  if (device) core::raise_error(68);
  const std::size_t buffer_size = record_length == no_record_length
                                      ? default_buffer_size
                                      : static_cast<std::size_t>(record_length);
  if (path_is_open(path.full)) core::raise_error(55);
  const bool append = kind == mode_append;
  const OpenedHandle opened = open_for(path, append);
  FileEntry& entry = make_entry(number, opened, buffer_size, path.full);
  entry.append = append;
  if (!opened.locked &&
      lock_file(entry.handle, platform::deadline_in(lock_wait_ms)) == Locked::refused) {
    close_and_drop(&entry);
    core::raise_error(70);
  }
  if (opened.regular) return;  // a new file or version: empty, nothing to cut or scan
  if (platform::DeviceInfo info = os().device_info(entry.handle); info.character_device)
    make_device_entry(entry, info);
  else if (append)
    seek_end_of_text(entry);
  else
    entry.cut_pending = !opened.created && !opened.kept_by_step;  // a new file is empty
}

// 1. A number outside 1 to 255, or not open: 52. (Every open file takes print
//    statements: only output and append are opened.)
// 2. The entry is the current output file until the statement ends.
void select_for_print(int number) {
  if (number < 1 || number > max_file_number || state.table[number] == nullptr)
    core::raise_error(52);
  FileEntry& entry = *state.table[number];
  state.current = &entry;
  console::connect_file_output(&file_output);
}

int current_file_column() { return file_column(); }
int current_file_width() { return file_width(); }

void close_files(std::span<const int> numbers) {
  deselect();
  if (numbers.empty()) {
    raise_failure(close_every_entry());
    return;
  }
  for (int number : numbers)
    if (number >= 1 && number <= max_file_number && state.table[number] != nullptr)
      raise_failure(close_entry(*state.table[number]));
}

void close_all() {
  deselect();
  Failure failure = close_every_entry();
  abort_write_step();
  raise_failure(failure);
}

}  // namespace tallygen::files
