#include "files/step_recovery.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "files/opening.h"
#include "files/step_record.h"
#include "files/text_end.h"

namespace tallygen::files {
namespace {

using platform::FileAccess;
using platform::FileFailure;
using platform::FileResult;

constexpr long long most_record_bytes = 1 << 20;
constexpr char list_name[] = "VOTE";

void raise_if(const FileResult& result, int (*error_of)(FileFailure)) {
  if (!result.ok()) core::raise_error(error_of(result.failure));
}

// The bytes of [offset, offset + count); fewer at the file's end.
std::string read_bytes(int handle, long long offset, std::size_t count) {
  std::string bytes(count, '\0');
  FileResult got = read_fully(handle, offset, reinterpret_cast<std::uint8_t*>(bytes.data()), count);
  raise_if(got, refusal_error);
  bytes.resize(static_cast<std::size_t>(got.value));
  return bytes;
}

// The record's bytes; nothing when there is none. One that is a link, not a
// regular file or unreadable is 75; one that another user may have put in a
// sticky directory, where the run could rename over files not its own, is 70.
std::optional<std::string> read_record() {
  FileResult opened = os().open_existing(step_record_name, FileAccess::read_only_here);
  if (!opened.ok() && opened.failure == FileFailure::file_missing) return std::nullopt;
  if (!opened.ok()) core::raise_error(75);
  const int handle = static_cast<int>(opened.value);
  const platform::FileIdentity identity = os().identity(step_record_name, handle);
  FileResult size = os().size(handle);
  if (!identity.replaceable || !size.ok()) {
    os().close(handle);
    core::raise_error(75);
  }
  if (os().planted_by_another(step_record_name, handle)) {
    os().close(handle);
    core::raise_error(70);
  }
  std::string bytes =
      read_bytes(handle, 0, static_cast<std::size_t>(std::min(size.value, most_record_bytes)));
  os().close(handle);
  return bytes;
}

void write_all(int handle, long long position, std::string_view bytes) {
  const int failure = write_from(handle, position,
                                 reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (failure != 0) core::raise_error(failure);
}

// What a crash may leave of the line from its position on: a first part of
// it, or its length with NUL bytes for what had not reached the disk.
bool torn_line(std::string_view tail, std::string_view line) {
  if (tail.size() > line.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (tail[i] != line[i] && tail[i] != '\0') return false;
  return true;
}

long long text_end_now(int list, long long size) {
  std::uint8_t window[text_window];
  const TextEnd text = find_text_end(list, size, window);
  if (text.failure != FileFailure::none) core::raise_error(refusal_error(text.failure));
  return text.end;
}

long long append_point_now(int list, long long size) {
  std::uint8_t window[text_window];
  const AppendPoint point = find_append_point(list, size, window);
  if (point.text.failure != FileFailure::none) core::raise_error(refusal_error(point.text.failure));
  return point.position;
}

// 1. The line already there, whole: nothing to do.
// 2. The list's old length (the append never came, was put back, or was torn
//    over the old end), or nothing after the position but a torn part of the
//    line: cut back there and write the line, as the commit would have.
// 3. Anything else (another program appended since): the line goes where an
//    append puts it now (at an end-of-text mark near the end, which goes,
//    else after the text), so that nothing else of theirs is lost.
// True when the list changed.
bool append_line(int list, const StepRecord& record) {
  const long long position = record.position;
  const std::string_view line = record.line;
  FileResult size = os().size(list);
  raise_if(size, refusal_error);
  const std::string tail =
      size.value > position ? read_bytes(list, position, line.size() + 1) : std::string();
  if (tail.starts_with(line)) return false;
  const bool as_committed =
      size.value >= position && (size.value == record.old_size || torn_line(tail, line));
  write_all(list, as_committed ? position : append_point_now(list, size.value), line);
  raise_if(os().flush(list), flush_error);
  return true;
}

void flush_directory_of(const std::string& path, int handle) {
  raise_if(os().flush_directory(path.c_str(), handle, -1), flush_error);
}

// The renames still to do (a temporary that is gone was renamed already),
// then the line; each directory that got a name is flushed.
void finish(const StepRecord& record, int list, std::vector<std::string>& changes) {
  if (record.list != list_name) core::raise_error(75);
  for (const StepRename& rename : record.renames)
    if (!is_step_rename(rename)) core::raise_error(75);
  const bool opened = list < 0;
  if (opened) list = open_handle(list_name, true).handle;
  for (const StepRename& rename : record.renames) {
    FileResult renamed = os().rename(rename.from.c_str(), rename.to.c_str());
    if (renamed.ok()) {
      changes.push_back("renamed " + rename.from + " to " + rename.to);
      flush_directory_of(rename.to, list);
    } else if (renamed.failure != FileFailure::file_missing) {
      core::raise_error(refusal_error(renamed.failure));
    }
  }
  if (append_line(list, record))
    changes.push_back("appended the line of an unfinished step to VOTE");
  if (opened) os().close(list);
}

void discard(const std::vector<StepRename>& renames, std::vector<std::string>& changes) {
  for (const StepRename& rename : renames)
    if (is_step_rename(rename) && os().remove(rename.from.c_str()).ok())
      changes.push_back("removed " + rename.from);
}

// A temporary file is a crashed run's when its run is gone (the identifier in
// its name) and no one holds its lock; a link, a FIFO or a device under such
// a name is not the step's and stays.
bool left_by_a_crash(const std::string& path) {
  const long owner = temporary_owner(path);
  if (owner > 0 && os().process_alive(owner)) return false;
  FileResult opened = os().open_existing(path.c_str(), FileAccess::write_only_here);
  if (!opened.ok()) return false;
  const int handle = static_cast<int>(opened.value);
  const bool crashed = !os().device_info(handle).character_device &&
                       lock_file(handle, platform::deadline_in(0)) == Locked::held;
  os().close(handle);
  return crashed;
}

// Whether each owner of a temporary file is alive, each asked once.
using OwnersAlive = std::vector<std::pair<long, bool>>;

bool owner_alive(long owner, OwnersAlive& alive) {
  for (const auto& [process, answer] : alive)
    if (process == owner) return answer;
  alive.emplace_back(owner, owner == os().process_id() || os().process_alive(owner));
  return alive.back().second;
}

// The temporary files among `names`, listed in `directory`, whose run is gone.
void add_leftovers(const std::string& directory, const std::vector<std::string>& names,
                   OwnersAlive& alive, std::vector<std::string>& leftovers) {
  for (const std::string& name : names) {
    if (!is_step_temporary(name)) continue;
    const long owner = temporary_owner(name);
    if (owner <= 0 || !owner_alive(owner, alive)) leftovers.push_back(directory + name);
  }
}

}  // namespace

std::vector<std::string> leftovers_among(const std::vector<std::string>& names) {
  std::vector<std::string> leftovers;
  OwnersAlive alive;
  add_leftovers("", names, alive, leftovers);
  return leftovers;
}

std::vector<std::string> find_leftovers(const std::vector<std::string>& directories) {
  std::vector<std::string> leftovers;
  OwnersAlive alive;
  for (const std::string& directory : directories) {
    std::vector<std::string> names;
    if (os().list_directory(directory.empty() ? "." : directory.c_str(), names))
      add_leftovers(directory, names, alive, leftovers);
  }
  return leftovers;
}

void recover_write_step(const std::vector<std::string>& leftovers, int list,
                        std::vector<std::string>& changes) {
  if (std::optional<std::string> bytes = read_record()) {
    std::vector<StepRename> named;
    if (std::optional<StepRecord> record = decode_step_record(*bytes, named)) {
      finish(*record, list, changes);
    } else {
      discard(named, changes);
    }
    raise_if(os().remove(step_record_name), refusal_error);
    // Should the removal not reach the disk, finishing the record again
    // changes nothing: a failed flush of it is no failure.
    os().flush_directory(step_record_name, list, -1);
    changes.push_back(std::string("removed the step's record ") + step_record_name);
  }
  for (const std::string& path : leftovers)
    if (left_by_a_crash(path) && os().remove(path.c_str()).ok())
      changes.push_back("removed " + path);
}

void cut_list_padding(int list, std::vector<std::string>& changes) {
  const bool opened = list < 0;
  if (opened) {
    // A list that cannot be opened (missing, or not a file) is left to
    // what --check then says of it.
    FileResult got = os().open_existing(list_name, FileAccess::read_write);
    if (!got.ok()) return;
    list = static_cast<int>(got.value);
  }
  try {
    FileResult size = os().size(list);
    raise_if(size, refusal_error);
    const long long end = text_end_now(list, size.value);
    if (end < size.value) {
      write_all(list, end, {});
      raise_if(os().flush(list), flush_error);
      changes.push_back("removed " + std::to_string(size.value - end) +
                        " NUL bytes at the end of VOTE");
    }
  } catch (...) {
    if (opened) os().close(list);
    throw;
  }
  if (opened) os().close(list);
}

}  // namespace tallygen::files
