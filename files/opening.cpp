#include "files/opening.h"

#include "console/console.h"
#include "core/error.h"

namespace tallygen::files {
namespace {

using platform::FileAccess;
using platform::FileFailure;
using platform::FileResult;

// An access refusal. Append needs reading for its end-of-text scan: when the
// file opens for writing only, it is closed again and 75 raised.
[[noreturn]] void open_refused(const std::string& path, FileFailure failure, bool append) {
  if (append) {
    FileResult write_only = os().open_existing(path.c_str(), FileAccess::write_only);
    if (write_only.ok()) {
      os().close(static_cast<int>(write_only.value));
      core::raise_error(75);
    }
    failure = write_only.failure;
  }
  core::raise_error(failure == FileFailure::sharing_refused ? 70 : 75);
}

[[noreturn]] void create_failed(FileFailure failure) {
  if (failure == FileFailure::directory_missing) core::raise_error(76);
  if (failure == FileFailure::no_free_entry) core::raise_error(67);
  if (failure == FileFailure::device_error) core::raise_error(57);
  core::raise_error(failure == FileFailure::write_protected ? 70 : 75);
}

// A missing file is created, and written through the handle that created it,
// so that a umask without the owner's write bit does not lock the run out.
OpenedHandle create(const std::string& path, FileAccess access) {
  FileResult created = os().create(path.c_str(), access);
  if (!created.ok()) create_failed(created.failure);
  return {
      .handle = static_cast<int>(created.value), .created = created.made, .regular = created.made};
}

}  // namespace

void check_can_create(const std::string& path) {
  FileResult result = os().can_create(path.c_str());
  if (!result.ok()) create_failed(result.failure);
}

int refusal_error(FileFailure failure) {
  switch (failure) {
    case FileFailure::sharing_refused:
    case FileFailure::write_protected: return 70;
    case FileFailure::device_error: return 57;
    default: return 75;
  }
}

int flush_error(FileFailure failure) {
  return failure == FileFailure::disk_full ? 61 : refusal_error(failure);
}

[[noreturn]] void open_failed(const std::string& path, FileFailure failure, bool append) {
  switch (failure) {
    case FileFailure::directory_missing: core::raise_error(76);
    case FileFailure::device_error: core::raise_error(57);
    case FileFailure::write_protected: core::raise_error(70);
    case FileFailure::not_a_file: core::raise_error(75);
    case FileFailure::access_refused:
    case FileFailure::sharing_refused: open_refused(path, failure, append);
    default: core::raise_error(append ? 75 : 67);  // e.g. no free handle
  }
}

// Output asks for writing only, append for reading and writing; no sharing or
// locking is asked for.
OpenedHandle open_handle(const std::string& path, bool append) {
  FileAccess access = access_for(append);
  FileResult opened = os().open_existing(path.c_str(), access);
  if (opened.ok()) return {.handle = static_cast<int>(opened.value)};
  if (opened.failure == FileFailure::file_missing) return create(path, access);
  open_failed(path, opened.failure, append);
}

OpenedHandle create_handle(const std::string& path, bool append) {
  return create(path, access_for(append));
}

FileResult read_fully(int handle, long long offset, std::uint8_t* bytes, std::size_t count) {
  std::size_t have = 0;
  while (have < count) {
    FileResult got =
        os().read(handle, bytes + have, count - have, offset + static_cast<long long>(have));
    if (!got.ok()) return got;
    if (got.value == 0) break;
    have += static_cast<std::size_t>(got.value);
  }
  return {static_cast<long long>(have)};
}

int write_whole(int handle, const std::uint8_t* bytes, std::size_t count) {
  FileResult written = os().write(handle, bytes, count);
  if (!written.ok()) return refusal_error(written.failure);
  return static_cast<std::size_t>(written.value) < count ? 61 : 0;
}

int write_from(int handle, long long position, const std::uint8_t* bytes, std::size_t count) {
  if (FileResult at = os().seek(handle, position); !at.ok()) return refusal_error(at.failure);
  if (FileResult cut = os().truncate(handle); !cut.ok()) return refusal_error(cut.failure);
  return write_whole(handle, bytes, count);
}

void put_back_end(int handle, long long position, std::span<const std::uint8_t> old_end,
                  long long old_size) {
  os().seek(handle, position);
  os().truncate(handle);
  // A write that falls short is tried on with the rest, as long as it takes some.
  for (std::size_t done = 0; done < old_end.size();) {
    FileResult written = os().write(handle, old_end.data() + done, old_end.size() - done);
    if (!written.ok() || written.value <= 0) break;
    done += static_cast<std::size_t>(written.value);
  }
  os().seek(handle, old_size);
  os().truncate(handle);
  os().flush(handle);
}

// A signal that stops the program leaves what is open to the end's close all.
Locked lock_file(int handle, platform::Deadline deadline) {
  for (platform::LockKind kind : {platform::LockKind::whole_file, platform::LockKind::record}) {
    for (;;) {
      FileResult result = os().lock(handle, kind, deadline);
      if (result.ok()) return Locked::held;
      if (result.failure == FileFailure::no_locks) break;
      if (result.failure != FileFailure::interrupted) return Locked::refused;
      console::act_on_signals();
    }
  }
  return Locked::no_locks_here;
}

}  // namespace tallygen::files
