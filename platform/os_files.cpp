#include "platform/os_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "platform/testing.h"

namespace tallygen::platform {
namespace {

FileResult success(long long value) { return {value, FileFailure::none}; }
FileResult failure(FileFailure kind) { return {-1, kind}; }

// What fstat() said of a handle at its open, while nothing done through it
// since can have changed it: the kind and identity of a file never change,
// its size only by a write or a cut (other processes' wait behind the locks).
struct Known {
  bool valid = false;
  bool size_valid = false;
  struct stat status {};
};
Known known[64];

Known* known_of(int handle) {
  return handle >= 0 && handle < static_cast<int>(std::size(known)) ? &known[handle] : nullptr;
}

void remember(int handle, const struct stat& status) {
  if (Known* entry = known_of(handle)) *entry = {true, true, status};
}

void forget(int handle) {
  if (Known* entry = known_of(handle)) entry->valid = false;
}

void size_changed(int handle) {
  if (Known* entry = known_of(handle)) entry->size_valid = false;
}

// fstat(), answered from what the open found where that still holds.
bool status_of(int handle, struct stat& status, bool size_needed) {
  if (const Known* entry = known_of(handle);
      entry && entry->valid && (entry->size_valid || !size_needed)) {
    status = entry->status;
    return true;
  }
  return ::fstat(handle, &status) == 0;
}

// The failure class of an errno value. A missing name is taken as a missing
// file here; an open that creates tells a missing directory apart.
FileFailure classify(int error) {
  switch (error) {
    case ENOENT: return FileFailure::file_missing;
    case ENOTDIR: return FileFailure::directory_missing;
    case EACCES:
    case EPERM:
    case EISDIR: return FileFailure::access_refused;
    case EROFS: return FileFailure::write_protected;
    case ETXTBSY:
    case EBUSY: return FileFailure::sharing_refused;
    case ENOSPC:
    case EDQUOT: return FileFailure::no_free_entry;
    case EIO: return FileFailure::device_error;
    default: return FileFailure::other;  // EMFILE, ENFILE, ENAMETOOLONG, ELOOP, ...
  }
}

FileResult last_failure() { return failure(classify(errno)); }

std::string directory_of(const char* path) {
  std::string directory(path);
  auto slash = directory.rfind('/');
  if (slash == std::string::npos) return ".";
  directory.resize(slash == 0 ? 1 : slash);
  return directory;
}

bool is_odd_kind(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISBLK(mode); }

// The failure of an open that did not succeed. A FIFO without a reader and a
// socket refuse a non-waiting open with ENXIO. Where the open creates, ENOENT
// means a missing directory on the path.
FileResult open_failure(const char* path, int flags) {
  int error = errno;
  if (error == ENOENT && (flags & O_CREAT) != 0) return failure(FileFailure::directory_missing);
  struct stat info {};
  if (error == ENXIO && ::stat(path, &info) == 0 && is_odd_kind(info.st_mode))
    return failure(FileFailure::not_a_file);
  return failure(classify(error));
}

// O_NONBLOCK: opening a FIFO never waits for a reader, and a character
// device that takes no output is waited for with the signals watched. Only a
// disk file or a character device is kept; what O_EXCL made is a new file.
FileResult open_file(const char* path, int flags, mode_t permissions = 0) {
  int fd;
  do fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, permissions);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return open_failure(path, flags);
  forget(fd);
  if ((flags & O_EXCL) != 0) return {fd, FileFailure::none, true};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return success(fd);
  if (is_odd_kind(info.st_mode)) {
    ::close(fd);
    return failure(FileFailure::not_a_file);
  }
  remember(fd, info);
  return success(fd);
}

int access_flags(FileAccess access) { return access == FileAccess::read_write ? O_RDWR : O_WRONLY; }

FileResult real_open_existing(const char* path, FileAccess access) {
  return open_file(path, access_flags(access));
}

// A missing file is made new first; one that is there after all (or a link)
// is opened as it is.
FileResult real_create(const char* path, FileAccess access) {
  FileResult made = open_file(path, access_flags(access) | O_CREAT | O_EXCL, 0666);
  if (made.ok() || errno != EEXIST) return made;
  return open_file(path, access_flags(access) | O_CREAT, 0666);
}

// One left behind by an earlier run is removed only when it is there.
FileResult real_create_temporary(const char* path) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  FileResult made = open_file(path, flags, 0666);
  if (made.ok() || errno != EEXIST) return made;
  ::unlink(path);
  return open_file(path, flags, 0666);
}

FileResult real_remove(const char* path) {
  if (::unlink(path) != 0) return last_failure();
  return success(0);
}

FileResult real_rename(const char* from, const char* to) {
  if (::rename(from, to) != 0) return last_failure();
  return success(0);
}

FileResult real_close(int handle) {
  forget(handle);
  // Linux frees the descriptor even when close is interrupted.
  if (::close(handle) == 0 || errno == EINTR) return success(0);
  return last_failure();
}

// A device that takes nothing now is waited for, with the signals watched;
// once the program ends because of a signal it is not waited for any more.
FileResult real_write(int handle, const std::uint8_t* bytes, std::size_t count) {
  size_changed(handle);
  std::size_t total = 0;
  while (total < count) {
    ssize_t written = ::write(handle, bytes + total, count - total);
    if (written > 0) {
      total += static_cast<std::size_t>(written);
      continue;
    }
    if (written == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!output_may_wait()) break;
      if (wait_for(handle, POLLOUT, -1) == Ready::signal)
        return {static_cast<long long>(total), FileFailure::interrupted};
      continue;
    }
    // A full disk or a file at its size limit takes no more: a short write.
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
    if (total > 0) break;  // the failure shows again at the next write
    return last_failure();
  }
  return success(static_cast<long long>(total));
}

FileResult real_read(int handle, std::uint8_t* bytes, std::size_t count, long long offset) {
  ssize_t got;
  do got = ::pread(handle, bytes, count, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  if (got >= 0) return success(got);
  return last_failure();
}

FileResult real_seek(int handle, long long position) {
  off_t at = ::lseek(handle, static_cast<off_t>(position), SEEK_SET);
  if (at < 0) return last_failure();
  return success(at);
}

FileResult real_size(int handle) {
  struct stat info {};
  if (!status_of(handle, info, true)) return last_failure();
  return success(info.st_size);
}

FileResult real_truncate(int handle) {
  size_changed(handle);
  off_t at = ::lseek(handle, 0, SEEK_CUR);
  if (at < 0) return last_failure();
  int result;
  do result = ::ftruncate(handle, at);
  while (result != 0 && errno == EINTR);
  if (result != 0) return last_failure();
  return success(at);
}

DeviceInfo real_device_info(int handle) {
  struct stat info {};
  DeviceInfo device;
  if (!status_of(handle, info, false) || !S_ISCHR(info.st_mode)) return device;
  device.character_device = true;
  // A terminal is what counts as the console here.
  device.console_output = ::isatty(handle) == 1;
  return device;
}

// Linux translates nothing on a device that would need switching off.
FileResult real_set_raw(int) { return success(0); }

// A device or a file system that keeps nothing to flush says EINVAL or ENOTSUP.
bool nothing_to_flush(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

FileResult flush_result(int result) {
  if (result == 0 || nothing_to_flush(errno)) return success(0);
  if (errno == ENOSPC || errno == EDQUOT) return failure(FileFailure::disk_full);
  return last_failure();
}

FileResult real_flush(int handle) {
  int result;
  do result = ::fdatasync(handle);
  while (result != 0 && errno == EINTR);
  return flush_result(result);
}

// A directory that the run may write and search but not read cannot be
// opened: its file system is flushed instead.
FileResult real_flush_directory(const char* path, int handle, int directory) {
  const bool opened = directory < 0;
  if (opened) directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return flush_result(::syncfs(handle));
  int result;
  do result = ::fsync(directory);
  while (result != 0 && errno == EINTR);
  FileResult flushed = flush_result(result);
  if (opened) ::close(directory);
  return flushed;
}

// A path that is no link names what lstat() finds; only a link is followed.
FileIdentity real_identity(const char* path, int handle) {
  struct stat named {
  }, opened{};
  FileIdentity identity;
  if (!status_of(handle, opened, false) || ::lstat(path, &named) != 0) return identity;
  const bool link = S_ISLNK(named.st_mode);
  struct stat followed = named;
  if (link && ::stat(path, &followed) != 0) return identity;
  identity.named = followed.st_dev == opened.st_dev && followed.st_ino == opened.st_ino;
  identity.replaceable = identity.named && !link && S_ISREG(named.st_mode) && named.st_nlink == 1;
  identity.mode = named.st_mode & 07777;
  identity.owner = named.st_uid;
  identity.group = named.st_gid;
  return identity;
}

// The owner first: changing it clears the set-user and set-group bits.
bool real_take_identity(int handle, const FileIdentity& identity) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return false;
  if ((info.st_uid != identity.owner || info.st_gid != identity.group) &&
      ::fchown(handle, identity.owner, identity.group) != 0)
    return false;
  return ::fchmod(handle, identity.mode) == 0;
}

bool real_current_directory(std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      path.assign(buffer.c_str());
      return true;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

void* real_allocate(std::size_t size) { return std::malloc(size); }
void real_release(void* block) { std::free(block); }

long lock_call(void* handle, bool wait) {
  return ::flock(*static_cast<int*>(handle), LOCK_EX | (wait ? 0 : LOCK_NB));
}

// Tries without waiting and, while another process holds the lock, sleeps in
// flock() until it lets go, a signal comes or the deadline passes.
FileResult real_lock(int handle, Deadline deadline) {
  int result = ::flock(handle, LOCK_EX | LOCK_NB);
  if (result != 0 && errno == EWOULDBLOCK) {
    long waited = -1;
    switch (wait_in_call(lock_call, &handle, deadline, waited)) {
      case Ready::signal: return failure(FileFailure::interrupted);
      case Ready::timeout: return failure(FileFailure::sharing_refused);
      case Ready::fd: result = static_cast<int>(waited);
    }
  }
  if (result == 0) return success(1);
  return success(0);  // no locks here (ENOLCK, EOPNOTSUPP, ...)
}

FileResult real_open_directory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_failure();
  forget(fd);
  return success(fd);
}

const FileOps* active = &real_file_ops;

}  // namespace

const FileOps real_file_ops = {
    real_open_existing,
    real_create,
    real_create_temporary,
    real_remove,
    real_rename,
    real_close,
    real_write,
    real_read,
    real_seek,
    real_size,
    real_truncate,
    real_device_info,
    real_flush,
    real_flush_directory,
    real_identity,
    real_take_identity,
    real_set_raw,
    real_current_directory,
    real_allocate,
    real_release,
    real_lock,
    real_open_directory,
};

const FileOps& file_ops() { return *active; }
Deadline lock_deadline() { return now_ms() + lock_wait_ms; }
void set_file_ops(const FileOps* ops) { active = ops ? ops : &real_file_ops; }

}  // namespace tallygen::platform
