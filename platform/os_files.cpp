#include "platform/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ending.h"
#include "platform/process.h"
#include "platform/testing.h"

namespace tallygen::platform {
namespace {

FileResult success(long long value) { return {value, FileFailure::none}; }
FileResult failure(FileFailure kind) { return {-1, kind}; }

// What fstat() said of a handle at its open: the kind and identity of a file
// never change while it is open. Its size is always asked anew: another
// process may have changed it since (one that held the lock meanwhile).
struct Known {
  bool valid = false;
  struct stat status {};
};
Known known[64];

Known* known_of(int handle) {
  return handle >= 0 && handle < static_cast<int>(std::size(known)) ? &known[handle] : nullptr;
}

void remember(int handle, const struct stat& status) {
  if (Known* entry = known_of(handle)) *entry = {true, status};
}

void forget(int handle) {
  if (Known* entry = known_of(handle)) entry->valid = false;
}

// fstat() for the kind and identity, answered from what the open found.
bool kind_of(int handle, struct stat& status) {
  if (const Known* entry = known_of(handle); entry && entry->valid) {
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
    case EEXIST: return FileFailure::name_taken;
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

int access_flags(FileAccess access) {
  switch (access) {
    case FileAccess::read_write: return O_RDWR;
    case FileAccess::read_only_here: return O_RDONLY | O_NOFOLLOW;
    case FileAccess::write_only_here: return O_WRONLY | O_NOFOLLOW;
    case FileAccess::read_only: return O_RDONLY | O_NOATIME;
    default: return O_WRONLY;
  }
}

// O_NOATIME is refused (EPERM) for a file the run neither owns nor may
// change: it is then opened as any reader would.
FileResult real_open_existing(const char* path, FileAccess access) {
  const int flags = access_flags(access);
  FileResult opened = open_file(path, flags);
  if ((flags & O_NOATIME) == 0 || opened.failure != FileFailure::access_refused) return opened;
  return open_file(path, flags & ~O_NOATIME);
}

// A missing file is made new first; one that is there after all (or a link)
// is opened as it is.
FileResult real_create(const char* path, FileAccess access) {
  FileResult made = open_file(path, access_flags(access) | O_CREAT | O_EXCL, 0666);
  if (made.ok() || errno != EEXIST) return made;
  return open_file(path, access_flags(access) | O_CREAT, 0666);
}

// The name a chain of links ends in, each link's target taken from the
// directory that holds the link.
std::string last_name_of(const char* path) {
  std::string name = path;
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    std::string target(PATH_MAX, '\0');
    const ssize_t size = ::readlink(name.c_str(), target.data(), target.size());
    if (size < 0) return name;
    target.resize(static_cast<std::size_t>(size));
    const std::size_t slash = name.rfind('/');
    name = target.starts_with('/') || slash == std::string::npos
               ? target
               : name.substr(0, slash + 1) + target;
  }
  return name;
}

FileResult real_can_create(const char* path) {
  const std::string directory = directory_of(last_name_of(path).c_str());
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return failure(FileFailure::directory_missing);
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return last_failure();
  return success(0);
}

bool real_exists(const char* path) {
  struct stat info {};
  return ::lstat(path, &info) == 0 || errno != ENOENT;
}

FileResult real_create_temporary(const char* path, unsigned mode) {
  return open_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 0777);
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
  if (::fstat(handle, &info) != 0) return last_failure();
  return success(info.st_size);
}

FileResult real_truncate(int handle) {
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
  if (!kind_of(handle, info) || !S_ISCHR(info.st_mode)) return device;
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

bool read_attribute(int handle, const char* name, std::vector<char>& value) {
  ssize_t size = ::fgetxattr(handle, name, nullptr, 0);
  if (size < 0) return false;
  value.resize(static_cast<std::size_t>(size));
  size = ::fgetxattr(handle, name, value.data(), value.size());
  if (size < 0) return false;
  value.resize(static_cast<std::size_t>(size));
  return true;
}

// A path that is no link names what lstat() finds; only a link is followed.
FileIdentity real_identity(const char* path, int handle) {
  struct stat named {
  }, opened{};
  FileIdentity identity;
  if (!kind_of(handle, opened) || ::lstat(path, &named) != 0) return identity;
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

bool real_planted_by_another(const char* path, int handle) {
  struct stat file {
  }, directory{};
  if (!kind_of(handle, file) || file.st_uid == ::geteuid()) return false;
  return ::stat(directory_of(path).c_str(), &directory) != 0 || (directory.st_mode & S_ISVTX) != 0;
}

// Each attribute the new file lacks, or has with another value, is set.
bool real_copy_attributes(int from, int to) {
  std::vector<char> names(1024), value, present;
  ssize_t listed;
  while ((listed = ::flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE)
    names.resize(names.size() * 4);
  if (listed < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;  // none here
  for (const char* name = names.data(); name < names.data() + listed;
       name += std::strlen(name) + 1) {
    if (!read_attribute(from, name, value)) return false;
    if (read_attribute(to, name, present) && present == value) continue;
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return true;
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

struct LockCall {
  int handle;
  LockKind kind;
};

// The call itself, waiting (wait) or not.
long lock_call(const LockCall& lock, bool wait) {
  if (lock.kind != LockKind::record)
    return ::flock(lock.handle,
                   (lock.kind == LockKind::whole_file ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB));
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return ::fcntl(lock.handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
}

long waiting_lock_call(void* lock) { return lock_call(*static_cast<LockCall*>(lock), true); }

bool held_by_another(int error) {
  return error == EWOULDBLOCK || error == EAGAIN || error == EACCES;
}

// Tries without waiting and, while another process holds the lock, sleeps in
// the call until it lets go, a signal comes or the deadline passes. Any
// other refusal (EBADF for a directory on NFS, ENOLCK, EOPNOTSUPP, EINVAL)
// says this lock is not to be had here.
FileResult real_lock(int handle, LockKind kind, Deadline deadline) {
  LockCall lock{handle, kind};
  long result = lock_call(lock, false);
  if (result != 0 && held_by_another(errno)) {
    if (deadline <= now_ms()) return failure(FileFailure::sharing_refused);
    switch (wait_in_call(waiting_lock_call, &lock, deadline, result)) {
      case Ready::signal: return failure(FileFailure::interrupted);
      case Ready::timeout: return failure(FileFailure::sharing_refused);
      case Ready::fd: break;
    }
  }
  if (result == 0) return success(1);
  if (errno == EDEADLK || held_by_another(errno)) return failure(FileFailure::sharing_refused);
  return failure(FileFailure::no_locks);
}

FileResult real_open_directory() {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_failure();
  forget(fd);
  return success(fd);
}

bool real_list_directory(const char* path, std::vector<std::string>& names) {
  DIR* directory = ::opendir(path);
  if (directory == nullptr) return false;
  while (const dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
  ::closedir(directory);
  return true;
}

// The data regions, followed from the start: where the last one ends. A file
// system that keeps no holes says the whole file is data; one with very many
// regions is taken as data to its end.
FileResult real_data_end(int handle, long long size) {
  long long end = 0;
  off_t at = 0;
  for (int regions = 0; regions < 64 && at < size; ++regions) {
    const off_t data = ::lseek(handle, at, SEEK_DATA);
    if (data < 0) return success(errno == ENXIO ? end : size);
    const off_t hole = ::lseek(handle, data, SEEK_HOLE);
    if (hole < 0) return success(size);
    end = std::min<long long>(hole, size);
    at = hole;
  }
  return success(at < size ? size : end);
}

bool real_random_bytes(void* bytes, std::size_t count) {
  return ::getrandom(bytes, count, 0) == static_cast<ssize_t>(count);
}

long real_process_id() {
  static const long process = ::getpid();  // the program never forks
  return process;
}
bool real_process_alive(long process) {
  return ::kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH;
}

const FileOps* active = &real_file_ops;

}  // namespace

const FileOps real_file_ops = {
    .open_existing = real_open_existing,
    .create = real_create,
    .can_create = real_can_create,
    .exists = real_exists,
    .create_temporary = real_create_temporary,
    .remove = real_remove,
    .rename = real_rename,
    .close = real_close,
    .write = real_write,
    .read = real_read,
    .seek = real_seek,
    .size = real_size,
    .truncate = real_truncate,
    .device_info = real_device_info,
    .flush = real_flush,
    .flush_directory = real_flush_directory,
    .identity = real_identity,
    .take_identity = real_take_identity,
    .planted_by_another = real_planted_by_another,
    .copy_attributes = real_copy_attributes,
    .set_raw = real_set_raw,
    .current_directory = real_current_directory,
    .allocate = real_allocate,
    .release = real_release,
    .lock = real_lock,
    .open_directory = real_open_directory,
    .list_directory = real_list_directory,
    .data_end = real_data_end,
    .random_bytes = real_random_bytes,
    .process_id = real_process_id,
    .process_alive = real_process_alive,
};

const FileOps& file_ops() { return *active; }
Deadline deadline_in(long long ms) { return now_ms() + ms; }
void set_file_ops(const FileOps* ops) { active = ops ? ops : &real_file_ops; }

}  // namespace tallygen::platform
