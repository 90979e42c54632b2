// The operating system's file calls, for the numbered text files. Each call
// reports its outcome with the failure class that the file layer tells apart;
// the calls sit behind a table of operations that tests may replace.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tallygen::platform {

enum class FileFailure : std::uint8_t {
  none,
  file_missing,
  directory_missing,  // a directory on the path does not exist (or is not one)
  access_refused,
  sharing_refused,  // refused because of another process's use of the file
  no_free_entry,    // the directory or the disk has no room for a new file
  device_error,     // the device itself failed (EIO)
  write_protected,  // the file system is read-only
  not_a_file,       // a FIFO, a socket or a block device: no file to write text to
  interrupted,      // a signal was noted while the call waited
  other,
};

// The outcome of one call: a value (a handle, a count, a size) or a failure.
struct FileResult {
  long long value = 0;
  FileFailure failure = FileFailure::none;
  bool ok() const { return failure == FileFailure::none; }
};

enum class FileAccess : std::uint8_t { write_only, read_write };

struct DeviceInfo {
  bool character_device = false;
  bool console_input = false;
  bool console_output = false;
};

struct FileOps {
  // Opens an existing file, without waiting for anything (a FIFO with no
  // reader); a FIFO, a socket or a block device is refused as not_a_file.
  FileResult (*open_existing)(const char* path, FileAccess access);
  // Creates the file empty when it is missing (an existing one is left as it
  // is) and returns a handle open for writing. Names are taken from the
  // current directory, however deep it lies.
  FileResult (*create)(const char* path);
  FileResult (*close)(int handle);
  // The value is the number of bytes written; a full disk is a short count.
  FileResult (*write)(int handle, const std::uint8_t* bytes, std::size_t count);
  // The value is the number of bytes read, 0 at the end of the file.
  FileResult (*read)(int handle, std::uint8_t* bytes, std::size_t count);
  FileResult (*seek)(int handle, long long position);
  FileResult (*size)(int handle);
  // Cuts the file at the handle's current position.
  FileResult (*truncate)(int handle);
  DeviceInfo (*device_info)(int handle);
  // Switches a character device to untranslated transfer.
  FileResult (*set_raw)(int handle);
  // The current directory's path as the system reports it; false when it cannot.
  bool (*current_directory)(std::string& path);
  // Memory for a file entry and its buffer; nullptr when there is none.
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);
  // An exclusive advisory lock on the handle until it is closed, waited for up
  // to lock_wait_ms: the value 1 when it is held, 0 where the file system has
  // no locks (the handle is used without one); sharing_refused when another
  // process keeps it, interrupted when a signal is noted meanwhile.
  FileResult (*lock)(int handle);
  // A handle of the current directory itself, for locking it.
  FileResult (*open_directory)();
};

inline constexpr int lock_wait_ms = 10'000;

// The real calls.
extern const FileOps real_file_ops;

// The table in use: the real calls unless a test set another.
const FileOps& file_ops();

}  // namespace tallygen::platform
