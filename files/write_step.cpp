// The write step: a run's files as one transaction. The subject's new files
// are written under temporary names and flushed before any lock is waited
// for; under the lock, the list's end is read anew, a record of what the
// commit will do is made durable, then the renames, the line and the flushes
// follow and the record goes. A crash at any point leaves a record that the
// next run finishes, or none and nothing changed.
#include "files/write_step.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/refusal.h"
#include "files/file_modes.h"
#include "files/opening.h"
#include "files/step_record.h"
#include "files/step_recovery.h"

namespace tallygen::files {
namespace {

using platform::FileAccess;
using platform::FileFailure;
using platform::FileResult;

constexpr int temporary_name_tries = 8;

struct StepEntry {
  std::string name;  // as open takes it
  FileName path;
  bool append = false;
  bool keep_existing = false;  // a file there refuses the step
  int held = -1;               // the file as found at the start, opened (locked with the step)
  bool missing = false;        // there was no file at the start
  bool made = false;           // the list, created by this run
  std::string temporary;       // the new version's name until the commit; empty: none
  int temporary_handle = -1;
  bool complete = false;  // the new version is written and flushed
  bool renamed = false;   // it has taken the file's name
};

struct Step {
  bool running = false;
  bool locked = false;
  bool committed = false;  // the record is durable: what is left is the next run's to finish
  std::string here;        // the current directory's path, taken once for every name
  int directory = -1;      // the current directory, locked
  unsigned list_mode = 0;  // the list's permission bits, as found under the lock
  bool list_locked = false;
  bool record_removed = false;  // its removal is flushed once the locks are let go
  std::vector<StepEntry> files;
  std::string line;               // the list's bytes, gathered for the commit
  unsigned char random[32] = {};  // for the temporary files' names, asked once a step
  std::size_t random_used = sizeof random;
};
// No code fills it before main() where the compiler builds a std::string at
// compile time (g++; clang does not with this C++ library).
Step step;
bool unlocked_run = false;

StepEntry* find(const std::string& full_path) {
  for (StepEntry& entry : step.files)
    if (entry.path.full == full_path) return &entry;
  return nullptr;
}

StepEntry* list_entry() {
  for (StepEntry& entry : step.files)
    if (entry.append) return &entry;
  return nullptr;
}

void close_handle(int& handle) {
  if (handle >= 0) os().close(handle);
  handle = -1;
}

// ---- At the start: every target opened, every refusal raised --------------------

constexpr int most_reopens = 8;  // a file replaced this often while the run waits is taken as it is

// The file opened as its open would open it, when it exists (a refusal
// raises its error); `missing` tells when it does not.
void open_existing(StepEntry& entry) {
  close_handle(entry.held);
  FileResult opened = os().open_existing(entry.path.from_here.c_str(), access_for(entry.append));
  entry.missing = !opened.ok() && opened.failure == FileFailure::file_missing;
  if (opened.ok())
    entry.held = static_cast<int>(opened.value);
  else if (!entry.missing)
    open_failed(entry.path.from_here, opened.failure, entry.append);
}

// A file to keep that exists ends the run before it writes anything.
void refuse_if_taken(const StepEntry& entry) {
  if (entry.keep_existing && os().exists(entry.path.from_here.c_str()))
    throw core::Refusal{entry.name + " exists: nothing was written", core::file_exists_status};
}

// Each file that exists is opened; for a missing list, whether it could be
// made is asked (it is made only once the commit's record is durable). So
// every refusal (a missing directory, a dangling link into one, a file or
// directory the run may not write) comes before anything is written.
void open_target(StepEntry& entry) {
  refuse_if_taken(entry);
  open_existing(entry);
  if (entry.missing && entry.append) check_can_create(entry.path.from_here);
}

// The list made now, as its append would make it.
void make_list(StepEntry& list) {
  const OpenedHandle made = open_handle(list.path.from_here, true);
  list.held = made.handle;
  list.made = made.created;
  list.missing = false;
}

// The file found at the start, as its name leads to it now: one that another
// run or program replaced since is opened again (or found gone).
platform::FileIdentity as_named_now(StepEntry& entry) {
  platform::FileIdentity identity;
  for (int reopens = 0; entry.held >= 0; ++reopens) {
    identity = os().identity(entry.path.from_here.c_str(), entry.held);
    if (identity.named || reopens == most_reopens) break;
    open_existing(entry);
  }
  return identity;
}

// ---- The lock -------------------------------------------------------------------------

void raise_if_refused(Locked locked) {
  if (locked == Locked::refused) core::raise_error(70);
}

// The directory is the step's lock where it can be opened and locked.
void lock_directory(platform::Deadline deadline) {
  FileResult opened = os().open_directory();
  if (!opened.ok()) return;
  step.directory = static_cast<int>(opened.value);
  const Locked locked = lock_file(step.directory, deadline);
  raise_if_refused(locked);
  if (locked == Locked::no_locks_here) close_handle(step.directory);
}

// The file found at the start, locked as the file its name leads to once the
// lock is held: one replaced meanwhile is opened again and locked in its
// place (the list's permission bits are taken then, for the record).
Locked lock_as_named(StepEntry& entry, platform::Deadline deadline) {
  Locked locked = Locked::no_locks_here;
  for (int reopens = 0; entry.held >= 0; ++reopens) {
    locked = lock_file(entry.held, deadline);
    raise_if_refused(locked);
    const platform::FileIdentity identity = os().identity(entry.path.from_here.c_str(), entry.held);
    if (entry.append) step.list_mode = identity.mode;
    if (identity.named || reopens == most_reopens) break;
    open_existing(entry);
  }
  return locked;
}

// The list, locked. Where the directory is no lock, the list is the step's
// lock: made for it when missing (also when another run removed the one it
// had made while this one waited).
void lock_list(StepEntry& list, platform::Deadline deadline) {
  for (int reopens = 0; reopens <= most_reopens; ++reopens) {
    if (list.held < 0) open_existing(list);
    if (list.missing && step.directory < 0) make_list(list);
    if (list.held < 0) return;
    step.list_locked = lock_as_named(list, deadline) == Locked::held;
    if (list.held >= 0) return;
  }
}

// What crashed runs may have left in the directories of this run's files:
// the temporary files of the subject files, whatever their identifier.
std::vector<std::string> crashed_runs_leftovers() {
  std::vector<std::string> directories = {""};
  for (const StepEntry& entry : step.files) {
    const std::string directory(directory_part(entry.path.from_here));
    if (std::find(directories.begin(), directories.end(), directory) == directories.end())
      directories.push_back(directory);
  }
  return find_leftovers(directories);
}

// 1. The directory, then each file found at the start, in the order given,
//    within one deadline: 70 when another process keeps a lock past it.
//    Where the directory has no lock, the list is the step's lock, made for
//    it when missing.
// 2. What a crashed run left is put right: its record, and its temporary
//    files (found before the wait); a list that this made is then locked too.
// 3. A file to keep that another run made meanwhile refuses the step.
void lock_step() {
  if (step.locked) return;
  const std::vector<std::string> leftovers = crashed_runs_leftovers();
  const platform::Deadline deadline = platform::deadline_in(lock_wait_ms);
  lock_directory(deadline);
  StepEntry* list = list_entry();
  if (list != nullptr && (list->held >= 0 || step.directory < 0)) lock_list(*list, deadline);
  for (StepEntry& entry : step.files)
    if (!entry.append) lock_as_named(entry, deadline);
  step.locked = true;
  unlocked_run = unlocked_run || (step.directory < 0 && !step.list_locked);
  std::vector<std::string> changes;
  recover_write_step(leftovers, list && list->held >= 0 ? list->held : -1, changes);
  if (list != nullptr && list->held < 0) lock_list(*list, deadline);  // made since, maybe
  for (const StepEntry& entry : step.files) refuse_if_taken(entry);
}

// ---- New versions ---------------------------------------------------------------------

// Random bytes from the step's store, filled anew when used up.
bool take_random(unsigned char (&bytes)[8]) {
  if (step.random_used + sizeof bytes > sizeof step.random) {
    if (!os().random_bytes(step.random, sizeof step.random)) return false;
    step.random_used = 0;
  }
  std::copy_n(step.random + step.random_used, sizeof bytes, bytes);
  step.random_used += sizeof bytes;
  return true;
}

// A new empty file under a name no one else can foresee, with no more
// permission bits than the file it replaces, and locked, so that another
// run sees it is in use. -1 when none can be made.
int create_temporary(StepEntry& entry, unsigned mode) {
  for (int tries = 0; tries < temporary_name_tries; ++tries) {
    unsigned char random[8];
    if (!take_random(random)) return -1;
    std::string name = temporary_name_beside(entry.path.from_here, os().process_id(), random);
    FileResult created = os().create_temporary(name.c_str(), mode);
    if (!created.ok() && created.failure == FileFailure::name_taken) continue;
    if (!created.ok()) return -1;
    entry.temporary = std::move(name);
    entry.temporary_handle = static_cast<int>(created.value);
    lock_file(entry.temporary_handle, platform::deadline_in(0));
    return entry.temporary_handle;
  }
  return -1;
}

void remove_temporary(StepEntry& entry) {
  close_handle(entry.temporary_handle);
  os().remove(entry.temporary.c_str());
  entry.temporary.clear();
}

// The old file's owner, permission bits and extended attributes (ACL
// entries included) go to the new version before any byte is written.
bool takes_after(StepEntry& entry, const platform::FileIdentity& identity) {
  return os().take_identity(entry.temporary_handle, identity) &&
         os().copy_attributes(entry.held, entry.temporary_handle);
}

// A missing file, or a regular file with one link that the run opened for
// writing, gets a new version; anything else (a link, a device, a file of
// several names, one whose owner or attributes the run cannot give a new
// file) is written in place, as its open would write it.
std::optional<OpenedHandle> replaced(StepEntry& entry) {
  const platform::FileIdentity identity = as_named_now(entry);
  if (entry.held >= 0 && !identity.replaceable) return std::nullopt;
  const unsigned mode = entry.held >= 0 ? identity.mode : 0666;
  if (create_temporary(entry, mode) < 0) return std::nullopt;
  if (entry.held >= 0 && !takes_after(entry, identity)) {
    remove_temporary(entry);
    return std::nullopt;
  }
  return OpenedHandle{
      .handle = entry.temporary_handle, .locked = true, .kept_by_step = true, .regular = true};
}

// Written in place under the step's lock (which also makes sure the held
// handle is the file the name leads to): the held handle becomes the entry's,
// which closes it; one that is missing is created now.
OpenedHandle in_place(StepEntry& entry) {
  lock_step();
  if (entry.held < 0) return create_handle(entry.path.from_here, false);
  OpenedHandle opened{.handle = entry.held, .locked = true};
  entry.held = -1;
  return opened;
}

// The list, locked with the step: its end is read by the open, and its line
// gathered for the commit. A list still missing is made by the commit: it is
// empty until then (no handle, nothing to scan).
OpenedHandle list_in_step(StepEntry& list) {
  lock_step();
  return OpenedHandle{.handle = list.held,
                      .locked = true,
                      .kept_by_step = true,
                      .regular = list.held < 0,
                      .commits_step = true};
}

// ---- The commit -----------------------------------------------------------------------

int failure_of(const FileResult& result, int (*error_of)(FileFailure)) {
  return result.ok() ? 0 : error_of(result.failure);
}

StepRecord record_of(const ListAppend& append) {
  StepRecord record;
  record.list = list_entry()->path.from_here;
  record.position = append.position;
  record.old_size = append.old_size;
  record.line = step.line;
  for (const StepEntry& entry : step.files)
    if (!entry.temporary.empty() && entry.complete)
      record.renames.push_back({entry.temporary, entry.path.from_here});
  return record;
}

// The record, written and flushed with its name, readable as the list is;
// the error's number when it could not be made durable (it is then removed
// again). `made` is false where the directory takes none: the commit then
// goes on without one, as it does on a system where nothing can be locked.
int write_record(const ListAppend& append, bool& made) {
  const unsigned mode = append.handle >= 0 ? step.list_mode & 0666 : 0666;
  FileResult created = os().create_temporary(step_record_name, mode);
  made = created.ok();
  if (!made) return 0;
  const int handle = static_cast<int>(created.value);
  const std::string bytes = encode_step_record(record_of(append));
  int failure =
      write_whole(handle, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (failure == 0) failure = failure_of(os().flush(handle), flush_error);
  if (failure == 0)
    failure =
        failure_of(os().flush_directory(step_record_name, handle, step.directory), flush_error);
  os().close(handle);
  if (failure != 0) os().remove(step_record_name);
  return failure;
}

int rename_new_versions() {
  for (StepEntry& entry : step.files) {
    if (entry.temporary.empty() || !entry.complete) continue;
    FileResult renamed = os().rename(entry.temporary.c_str(), entry.path.from_here.c_str());
    if (!renamed.ok()) return refusal_error(renamed.failure);
    entry.renamed = true;
  }
  return 0;
}

// The line where the list's text ends (the open's scan put the handle
// there; what lay from there on is cut away first), flushed. A missing list
// is made now, after the record that says so. A failure puts the list's old
// end back, its end-of-text mark and length included (with a record, the
// next run writes the line again).
int append_line(ListAppend& append) {
  const auto* line = reinterpret_cast<const std::uint8_t*>(step.line.data());
  if (append.handle < 0) {
    StepEntry& list = *list_entry();
    FileResult made = os().create(list.path.from_here.c_str(), access_for(true));
    if (!made.ok()) return refusal_error(made.failure);
    list.held = append.handle = static_cast<int>(made.value);
    list.made = true;
  }
  int failure = 0;
  if (append.position < append.old_size)
    failure = failure_of(os().truncate(append.handle), refusal_error);
  if (failure == 0) failure = write_whole(append.handle, line, step.line.size());
  if (failure == 0) failure = failure_of(os().flush(append.handle), flush_error);
  if (failure != 0) put_back_end(append.handle, append.position, append.old_end, append.old_size);
  return failure;
}

// Each directory that got a name is flushed once: those of the renamed files,
// and the current one where the list was made.
int flush_directories(int list) {
  std::vector<std::string> flushed;
  for (StepEntry& entry : step.files) {
    if (!entry.renamed && !(entry.append && entry.made)) continue;
    const std::string directory(directory_part(entry.path.from_here));
    if (std::find(flushed.begin(), flushed.end(), directory) != flushed.end()) continue;
    const int handle = entry.temporary_handle >= 0 ? entry.temporary_handle : list;
    FileResult result = os().flush_directory(entry.path.from_here.c_str(), handle,
                                             step_directory_of(entry.path.full));
    if (!result.ok()) return flush_error(result.failure);
    flushed.push_back(directory);
  }
  return 0;
}

void forget_new_versions() {
  for (StepEntry& entry : step.files) {
    close_handle(entry.temporary_handle);
    entry.temporary.clear();
  }
}

// ---- Letting go -------------------------------------------------------------------------

// A list that this run made (as the lock, or at a commit that failed), and
// nothing was written to, goes again while the run holds its lock: one that
// waits for it then finds it gone and makes it anew.
void remove_unused_list() {
  StepEntry* list = list_entry();
  if (list == nullptr || !list->made || list->held < 0) return;
  if (!step.list_locked && step.directory < 0) return;
  FileResult size = os().size(list->held);
  if (size.ok() && size.value == 0 && os().identity(list->path.from_here.c_str(), list->held).named)
    os().remove(list->path.from_here.c_str());
}

void release_locks() {
  remove_unused_list();
  for (StepEntry& entry : step.files) close_handle(entry.held);
  close_handle(step.directory);
}

}  // namespace

// 1. Every name is checked (64, 68) before anything else.
// 2. Every target that exists is opened as its open would open it, and a
//    missing list checked to be creatable; a refusal raises its error now,
//    before anything is written.
// Nothing is locked yet: the new versions are written first; the locks are
// taken when a file must be written in place, or at the list's open.
void begin_write_step(std::span<const StepFile> files) {
  abort_write_step();
  for (const StepFile& file : files) {
    if (is_device_name(file.name)) continue;  // its open refuses it
    StepEntry entry;
    entry.name = file.name;
    entry.path = normalise_file_name(file.name, step.here);
    entry.append = (file.mode & 0xFF) == mode_append;
    entry.keep_existing = file.keep_existing;
    step.files.push_back(std::move(entry));
  }
  step.running = true;
  for (StepEntry& entry : step.files) open_target(entry);
}

// 1. The record: the renames, the list's end and the line, flushed with its
//    name (flush point 2; the new versions were flushed at their closes,
//    flush point 1).
// 2. The new versions take their names, in the order given.
// 3. The line is written where the list's text ends, and flushed.
// 4. Each directory that got a name is flushed (flush point 3).
// 5. The record goes (flushed at the step's end, outside the locks).
int commit_write_step(ListAppend append) {
  bool record = false;
  int failure = write_record(append, record);
  if (failure != 0) return failure;
  step.committed = record;
  if ((failure = rename_new_versions()) != 0) return failure;
  if ((failure = append_line(append)) != 0) return failure;
  if ((failure = flush_directories(append.handle)) != 0) return failure;
  forget_new_versions();
  if (step.committed) step.record_removed = os().remove(step_record_name).ok();
  step.committed = false;
  return 0;
}

// The record's removal reaches the disk after the locks are let go, so that
// the next run need not wait for that flush; should it fail, the record
// left behind would change nothing when finished again.
void end_write_step() {
  release_locks();
  if (step.record_removed) os().flush_directory(step_record_name, -1, -1);
  step = Step{};
}

// After a failure or a signal: the new versions not yet renamed are removed,
// unless the record says they are to be renamed; the locks are let go.
void abort_write_step() {
  if (!step.committed)
    for (StepEntry& entry : step.files)
      if (!entry.temporary.empty() && !entry.renamed) remove_temporary(entry);
  forget_new_versions();
  release_locks();
  step = Step{};
}

// --repair: the step's lock, what a crashed run left put right (every
// temporary file of the step in the current directory), and nothing else;
// each change is told in `changes`.
void repair_write_step(std::vector<std::string>& changes) {
  abort_write_step();
  const platform::Deadline deadline = platform::deadline_in(lock_wait_ms);
  lock_directory(deadline);
  int list = -1;
  if (step.directory < 0) {
    FileResult opened = os().open_existing("VOTE", FileAccess::read_write);
    if (opened.ok()) {
      list = static_cast<int>(opened.value);
      raise_if_refused(lock_file(list, deadline));
    }
  }
  try {
    recover_write_step(find_leftovers({""}), list, changes);
    cut_list_padding(list, changes);
  } catch (...) {
    close_handle(list);
    close_handle(step.directory);
    throw;
  }
  close_handle(list);
  close_handle(step.directory);
}

bool write_step_ran_unlocked() { return unlocked_run; }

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
  if (append) return list_in_step(*entry);
  if (std::optional<OpenedHandle> opened = replaced(*entry)) return opened;
  return in_place(*entry);
}

void completed_in_step(const char* full_path) {
  if (StepEntry* entry = find(full_path)) entry->complete = true;
}

void gather_for_commit(const std::uint8_t* bytes, std::size_t count) {
  step.line.append(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace tallygen::files
