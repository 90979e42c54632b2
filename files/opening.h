// Opening a file's handle: the system's refusals and the errors they raise,
// and the wait for a file's lock. Shared by the file table and the write step.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/os_files.h"

namespace tallygen::files {

// The file calls in use (the real ones, or a test's).
inline const platform::FileOps& os() { return platform::file_ops(); }

// Output asks for writing only, append for reading and writing.
inline platform::FileAccess access_for(bool append) {
  return append ? platform::FileAccess::read_write : platform::FileAccess::write_only;
}

// A handle for a file entry, and what the entry must know of it.
struct OpenedHandle {
  int handle = -1;
  bool locked = false;        // its lock is already held
  bool created = false;       // the file was made, new and empty: its directory needs a flush
  bool kept_by_step = false;  // the write step closes it (a new version under a temporary name)
  bool regular = false;       // known to be a regular file (made, or a new version)
  bool commits_step = false;  // the list of a write step: the step's commit writes its line
};

// Opens the file, for append with reading and writing, for output with
// writing only; a missing one is created. Raises the error of a refusal.
OpenedHandle open_handle(const std::string& path, bool append);
// The same for a file known to be missing: created at once.
OpenedHandle create_handle(const std::string& path, bool append);

// Raises the error a create of the missing file would raise, without
// creating it (76, 75, 70).
void check_can_create(const std::string& path);

// Raises the error of an open that failed (76, 75, 70, 67, 57).
[[noreturn]] void open_failed(const std::string& path, platform::FileFailure failure, bool append);

// How long a run waits for the locks of its files, all of them together.
inline constexpr long long lock_wait_ms = 10'000;

enum class Locked : std::uint8_t { held, no_locks_here, refused };

// Locks the handle, waiting until the deadline while acting on signals:
// flock(), or where the file system has none (NFS gives EBADF for a
// directory, others ENOLCK or EOPNOTSUPP), an fcntl() lock of the open file
// description, which needs a handle open for writing; no_locks_here when
// neither is to be had, refused when another process kept it all the while.
Locked lock_file(int handle, platform::Deadline deadline);

// Reads `count` bytes at `offset`, fewer only at the file's end; the value is
// the count read.
platform::FileResult read_fully(int handle, long long offset, std::uint8_t* bytes,
                                std::size_t count);
// Writes the bytes at the handle's position: the error's number when the
// system refuses (61 for a short write, a full disk), else 0.
int write_whole(int handle, const std::uint8_t* bytes, std::size_t count);
// The same at `position`, the file cut there first.
int write_from(int handle, long long position, const std::uint8_t* bytes, std::size_t count);

// Puts a list's old end back after a failed append: its old bytes from
// `position` (the 0x1A and what followed it) and its old length, flushed.
// Best effort: the failure being reported is the append's.
void put_back_end(int handle, long long position, std::span<const std::uint8_t> old_end,
                  long long old_size);

// The error of a call that the system refused: 70 for another process's lock
// or a read-only file system, 57 for a failed device, else 75.
int refusal_error(platform::FileFailure failure);

// The error of a flush that failed: 61 when the disk is full, else as a refusal.
int flush_error(platform::FileFailure failure);

}  // namespace tallygen::files
