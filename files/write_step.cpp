// The write step: every lock before the first write, new versions under
// temporary names, renamed and flushed together at the commit.
#include "files/write_step.h"

#include <string>
#include <vector>

#include "files/files.h"
#include "frame/error.h"

namespace tallygen::files {
namespace {

using platform::FileFailure;
using platform::FileResult;

struct StepEntry {
  std::string name;  // as open takes it
  FileName path;
  bool append = false;
  bool missing = false;          // there was no file at the start
  int held = -1;                 // the file as it was at the start, opened and locked
  bool created_as_lock = false;  // created empty at the start to serve as the step's lock
  std::string temporary;         // the new version's name until the commit; empty: none
  int temporary_handle = -1;
  bool complete = false;  // the new version is written and flushed
};

struct Step {
  bool running = false;
  std::string here;    // the current directory's path, taken once for every name
  int directory = -1;  // the current directory, locked
  std::vector<StepEntry> files;
};
Step step;

StepEntry* find(const std::string& full_path) {
  for (StepEntry& entry : step.files)
    if (entry.path.full == full_path) return &entry;
  return nullptr;
}

void close_handle(int& handle) {
  if (handle >= 0) os().close(handle);
  handle = -1;
}

// A name the system's own names never take (they hold no part that begins
// with a dot), beside the file, so that the rename stays on its file system.
std::string temporary_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name) + "." + path.substr(name) + ".tmp";
}

// Whether the open handle is still the file that the path names (a run that
// gave up may have removed the list it created).
bool still_named(const StepEntry& entry) {
  return os().identity(entry.path.from_here.c_str(), entry.held).named;
}

// The step's lock where the directory has none: the first file, created when
// missing. Locked only once the path still names it.
void hold_as_lock(StepEntry& entry, platform::Deadline deadline) {
  for (;;) {
    const char* path = entry.path.from_here.c_str();
    FileResult opened = os().open_existing(path, access_for(entry.append));
    entry.created_as_lock = !opened.ok() && opened.failure == FileFailure::file_missing;
    if (entry.created_as_lock) opened = os().create(path, access_for(entry.append));
    if (!opened.ok()) open_failed(entry.path.from_here, opened.failure, entry.append);
    entry.held = static_cast<int>(opened.value);
    if (!wait_for_lock(entry.held, deadline)) frame::raise_error(70);
    if (still_named(entry)) return;
    close_handle(entry.held);
  }
}

// An existing file is opened as its open would open it, and locked; a missing
// one has nothing to lock.
void hold(StepEntry& entry, platform::Deadline deadline) {
  FileResult opened = os().open_existing(entry.path.from_here.c_str(), access_for(entry.append));
  if (!opened.ok()) {
    entry.missing = opened.failure == FileFailure::file_missing;
    if (entry.missing) return;
    open_failed(entry.path.from_here, opened.failure, entry.append);
  }
  entry.held = static_cast<int>(opened.value);
  if (!wait_for_lock(entry.held, deadline)) frame::raise_error(70);
}

// The directory is locked when it can be opened; false when it cannot.
bool lock_directory(platform::Deadline deadline) {
  FileResult opened = os().open_directory();
  if (!opened.ok()) return false;
  step.directory = static_cast<int>(opened.value);
  if (!wait_for_lock(step.directory, deadline)) frame::raise_error(70);
  return true;
}

// A new version under a temporary name, with the old file's permission bits
// and owner (`identity`, nullptr when there is no old file); nothing when it
// cannot be made so: the file is then written in place.
std::optional<OpenedHandle> new_version(StepEntry& entry, const platform::FileIdentity* identity) {
  const std::string temporary = temporary_name(entry.path.from_here);
  FileResult created = os().create_temporary(temporary.c_str());
  if (!created.ok()) return std::nullopt;
  const int handle = static_cast<int>(created.value);
  if (identity != nullptr && !os().take_identity(handle, *identity)) {
    os().close(handle);
    os().remove(temporary.c_str());
    return std::nullopt;
  }
  entry.temporary = temporary;
  entry.temporary_handle = handle;
  return OpenedHandle{.handle = handle, .locked = true, .kept_by_step = true, .regular = true};
}

// A missing file, or a regular file with one link that the run opened for
// writing, gets a new version; anything else (a link, a device, a file of
// several names) is written in place, as its open would write it.
std::optional<OpenedHandle> replaced(StepEntry& entry) {
  if (entry.held < 0) return new_version(entry, nullptr);
  const platform::FileIdentity identity = os().identity(entry.path.from_here.c_str(), entry.held);
  if (!identity.replaceable) return std::nullopt;
  return new_version(entry, &identity);
}

// The held handle becomes the entry's, which closes it; a list made to be the
// lock has its directory flushed like any file the run creates. One that was
// missing under the lock is created at once.
OpenedHandle in_place(StepEntry& entry) {
  if (entry.held < 0)
    return entry.missing ? create_handle(entry.path.from_here, entry.append)
                         : open_handle(entry.path.from_here, entry.append);
  OpenedHandle opened{.handle = entry.held, .locked = true, .created = entry.created_as_lock};
  entry.held = -1;
  return opened;
}

void remove_new_versions() {
  for (StepEntry& entry : step.files) {
    if (entry.temporary.empty()) continue;
    close_handle(entry.temporary_handle);
    os().remove(entry.temporary.c_str());
    entry.temporary.clear();
  }
}

// A list created only to serve as the lock goes again while it is still empty.
void release_locks() {
  for (StepEntry& entry : step.files) {
    if (entry.created_as_lock && entry.held >= 0) {
      FileResult size = os().size(entry.held);
      if (size.ok() && size.value == 0) os().remove(entry.path.from_here.c_str());
    }
    close_handle(entry.held);
  }
  close_handle(step.directory);
}

void rename_new_versions() {
  for (StepEntry& entry : step.files) {
    if (entry.temporary.empty() || !entry.complete) continue;
    FileResult renamed = os().rename(entry.temporary.c_str(), entry.path.from_here.c_str());
    if (!renamed.ok()) frame::raise_error(refusal_error(renamed.failure));
    entry.temporary.clear();
  }
}

// Each directory that received a new name is flushed once.
void flush_directories() {
  std::vector<std::string> flushed;
  for (StepEntry& entry : step.files) {
    if (entry.temporary_handle < 0) continue;
    const std::string& path = entry.path.from_here;
    const std::string directory = path.substr(0, path.rfind('/') + 1);
    bool seen = false;
    for (const std::string& other : flushed) seen = seen || other == directory;
    if (seen) continue;
    FileResult result = os().flush_directory(path.c_str(), entry.temporary_handle,
                                             step_directory_of(entry.path.full));
    if (!result.ok()) frame::raise_error(flush_error(result.failure));
    flushed.push_back(directory);
  }
  for (StepEntry& entry : step.files) close_handle(entry.temporary_handle);
}

}  // namespace

// 1. Every name is checked (64, 68) before anything is locked.
// 2. The directory is locked; where it cannot be opened, the first file is
//    the step's lock, created when missing.
// 3. Each file that exists is opened as its open would open it (its refusal
//    raises its error now) and locked, in the order given, all within one
//    deadline: 70 when another process keeps a lock past it.
// A failure or a signal leaves the step to the end's close all.
void begin_write_step(std::span<const StepFile> files) {
  abort_write_step();
  for (const StepFile& file : files) {
    if (is_device_name(file.name)) continue;  // its open refuses it
    StepEntry entry;
    entry.name = file.name;
    entry.path = normalise_file_name(file.name, step.here);
    entry.append = (file.mode & 0xFF) == mode_append;
    step.files.push_back(std::move(entry));
  }
  step.running = true;
  const platform::Deadline deadline = platform::lock_deadline();
  const bool directory_locked = lock_directory(deadline);
  for (std::size_t i = 0; i < step.files.size(); ++i) {
    if (i == 0 && !directory_locked)
      hold_as_lock(step.files[i], deadline);
    else
      hold(step.files[i], deadline);
  }
}

// 1. The new versions take their names, in the order given.
// 2. Each directory that received one is flushed.
void commit_write_step() {
  rename_new_versions();
  flush_directories();
}

void end_write_step() {
  release_locks();
  step = Step{};
}

void abort_write_step() {
  remove_new_versions();
  release_locks();
  step = Step{};
}

const FileName* name_in_step(std::string_view name) {
  if (!step.running) return nullptr;
  for (const StepEntry& entry : step.files)
    if (entry.name == name) return &entry.path;
  return nullptr;
}

int step_directory_of(const std::string& full_path) {
  if (!step.running || step.here.empty()) return -1;
  const std::size_t slash = full_path.rfind('/');
  const std::string_view directory(full_path.data(), slash == 0 ? 1 : slash);
  return directory == step.here ? step.directory : -1;
}

std::optional<OpenedHandle> open_in_step(const FileName& path, bool append) {
  if (!step.running) return std::nullopt;
  StepEntry* entry = find(path.full);
  if (entry == nullptr || entry->append != append) return std::nullopt;
  if (!append)
    if (std::optional<OpenedHandle> opened = replaced(*entry)) return opened;
  return in_place(*entry);
}

void completed_in_step(const char* full_path) {
  if (StepEntry* entry = find(full_path)) entry->complete = true;
}

}  // namespace tallygen::files
