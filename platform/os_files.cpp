#include "platform/os_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tallygen::platform {
namespace {

FileResult success(long long value) { return {value, FileFailure::none}; }
FileResult failure(FileFailure kind) { return {-1, kind}; }

// The failure class of an errno value. A missing name is taken as a missing
// file here; open_existing tells a missing directory apart.
FileFailure classify(int error) {
  switch (error) {
    case ENOENT: return FileFailure::file_missing;
    case ENOTDIR: return FileFailure::directory_missing;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return FileFailure::access_refused;
    case ETXTBSY:
    case EBUSY: return FileFailure::sharing_refused;
    case ENOSPC:
    case EDQUOT: return FileFailure::no_free_entry;
    case EIO: return FileFailure::device_error;
    default: return FileFailure::other;  // EMFILE, ENFILE, ENAMETOOLONG, ELOOP, ...
  }
}

FileResult last_failure() { return failure(classify(errno)); }

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ENOENT means a missing file when the file's directory exists, else a
// missing directory on the path.
FileFailure missing_name(const char* path) {
  std::string directory(path);
  auto slash = directory.rfind('/');
  if (slash == std::string::npos)
    directory.assign(1, '.');
  else
    directory.resize(slash == 0 ? 1 : slash);
  return is_directory(directory) ? FileFailure::file_missing : FileFailure::directory_missing;
}

int open_retrying(const char* path, int flags, mode_t permissions = 0) {
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, permissions);
  while (fd < 0 && errno == EINTR);
  return fd;
}

FileResult real_open_existing(const char* path, FileAccess access) {
  int fd = open_retrying(path, access == FileAccess::read_write ? O_RDWR : O_WRONLY);
  if (fd >= 0) return success(fd);
  if (errno == ENOENT) return failure(missing_name(path));
  return last_failure();
}

FileResult real_create(const char* path) {
  int fd = open_retrying(path, O_WRONLY | O_CREAT, 0666);
  if (fd >= 0) return success(fd);
  if (errno == ENOENT) return failure(missing_name(path));
  return last_failure();
}

FileResult real_close(int handle) {
  // Linux frees the descriptor even when close is interrupted.
  if (::close(handle) == 0 || errno == EINTR) return success(0);
  return last_failure();
}

FileResult real_write(int handle, const std::uint8_t* bytes, std::size_t count) {
  ssize_t written;
  do written = ::write(handle, bytes, count);
  while (written < 0 && errno == EINTR);
  if (written >= 0) return success(written);
  // A full disk or a file at its size limit writes nothing: a short write.
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return success(0);
  return last_failure();
}

FileResult real_read(int handle, std::uint8_t* bytes, std::size_t count) {
  ssize_t got;
  do got = ::read(handle, bytes, count);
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
  if (::fstat(handle, &info) != 0 || !S_ISCHR(info.st_mode)) return device;
  device.character_device = true;
  // A terminal is what counts as the console here.
  device.console_input = device.console_output = ::isatty(handle) == 1;
  return device;
}

// Linux translates nothing on a device that would need switching off.
FileResult real_set_raw(int) { return success(0); }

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

const FileOps* active = &real_file_ops;

}  // namespace

const FileOps real_file_ops = {
    real_open_existing,
    real_create,
    real_close,
    real_write,
    real_read,
    real_seek,
    real_size,
    real_truncate,
    real_device_info,
    real_set_raw,
    real_current_directory,
    real_allocate,
    real_release,
};

const FileOps& file_ops() { return *active; }
void set_file_ops(const FileOps* ops) { active = ops ? ops : &real_file_ops; }

}  // namespace tallygen::platform
