// The operating system's file calls, for the numbered text files. Each call
// reports its outcome with the failure class that the file layer tells apart;
// the calls sit behind a table of operations that tests may replace.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  disk_full,        // a flush found no room for what was written
  name_taken,       // an exclusive create found the name there
  no_locks,         // the file system offers no lock of the kind asked for
  other,
};

// The outcome of one call: a value (a handle, a count, a size) or a failure.
struct FileResult {
  long long value = 0;
  FileFailure failure = FileFailure::none;
  bool made = false;  // a create made the file, new, empty and regular
  bool ok() const { return failure == FileFailure::none; }
};

// read_only_here and write_only_here never follow a link at the last part of
// the name: they open files the run itself may have made (a record, a
// temporary). read_only is for looking only: links followed, and the file's
// access time left as it is wherever the system lets the run ask for that.
enum class FileAccess : std::uint8_t {
  write_only,
  read_write,
  read_only_here,
  write_only_here,
  read_only
};

// flock(), or where a file system has none, an open file description's
// fcntl() lock on the whole file (it needs a handle open for writing);
// shared_whole_file is a flock() that others may hold beside it, for
// readers that only wait until no writer holds the file.
enum class LockKind : std::uint8_t { whole_file, record, shared_whole_file };

struct DeviceInfo {
  bool character_device = false;
  bool console_output = false;
};

// What an existing file is, for deciding whether a new version may take its
// name by a rename: only a regular file with one link, the one that the
// handle opened, and not a symbolic link.
struct FileIdentity {
  bool named = false;  // the path, links followed, names the handle's file
  bool replaceable = false;
  unsigned mode = 0;  // the permission bits
  unsigned owner = 0, group = 0;
};

// A point in time of the monotonic clock, in milliseconds.
using Deadline = long long;

struct FileOps {
  // Opens an existing file, without waiting for anything (a FIFO with no
  // reader); a FIFO, a socket or a block device is refused as not_a_file. A
  // missing name is file_missing, whether its directory exists or not.
  FileResult (*open_existing)(const char* path, FileAccess access);
  // Creates the file empty when it is missing (an existing one is left as it
  // is; `made` tells which) and returns a handle open with the access asked
  // for, whatever the permission bits the umask gives it. A missing directory
  // on the path is directory_missing. Names are taken from the current
  // directory, however deep it lies.
  FileResult (*create)(const char* path, FileAccess access);
  // Whether a create of the missing `path` would succeed, without creating
  // it: links followed to the name they lead to, whose directory must exist
  // (directory_missing) and take new names (access_refused, write_protected).
  FileResult (*can_create)(const char* path);
  // Whether the name is taken, by a file of any kind (a dangling link too).
  bool (*exists)(const char* path);
  // Creates a new empty file for writing only, with no more permission bits
  // than `mode` (the umask may take more away); never follows a link and
  // never takes an existing name (name_taken).
  FileResult (*create_temporary)(const char* path, unsigned mode);
  FileResult (*remove)(const char* path);
  // Gives `to` the file named `from`, in one step: `to` names the old file or
  // the new one, never neither.
  FileResult (*rename)(const char* from, const char* to);
  FileResult (*close)(int handle);
  // The value is the number of bytes written; a full disk is a short count.
  // A device that takes no output now is waited for, and a signal noted
  // meanwhile ends the call as interrupted, with the count written before.
  FileResult (*write)(int handle, const std::uint8_t* bytes, std::size_t count);
  // The value is the number of bytes read at `offset`, 0 at the end of the
  // file; the handle's position stays.
  FileResult (*read)(int handle, std::uint8_t* bytes, std::size_t count, long long offset);
  FileResult (*seek)(int handle, long long position);
  FileResult (*size)(int handle);
  // Cuts the file at the handle's current position.
  FileResult (*truncate)(int handle);
  DeviceInfo (*device_info)(int handle);
  // Puts what was written through the handle on stable storage; a file that
  // cannot be flushed (a device) counts as flushed.
  FileResult (*flush)(int handle);
  // Puts the directory that holds `path` on stable storage, names created and
  // renamed in it included: through `directory`, a handle of it, when that is
  // not -1. A directory that cannot be opened is flushed with its whole file
  // system, through `handle`, a file on it.
  FileResult (*flush_directory)(const char* path, int handle, int directory);
  // Whether the file named `path`, opened as `handle`, may be replaced by a
  // rename, and its permission bits and owner.
  FileIdentity (*identity)(const char* path, int handle);
  // Gives the file of `handle` the permission bits and owner of `identity`;
  // false when the owner cannot be given.
  bool (*take_identity)(int handle, const FileIdentity& identity);
  // Whether another user may have put the file there: the directory that
  // holds `path` has its sticky bit, and the file of `handle` is not the
  // run's effective user's.
  bool (*planted_by_another)(const char* path, int handle);
  // Gives the file of `to` every extended attribute of the file of `from`
  // (ACL entries included); false when one cannot be given.
  bool (*copy_attributes)(int from, int to);
  // Switches a character device to untranslated transfer.
  FileResult (*set_raw)(int handle);
  // The current directory's path as the system reports it; false when it cannot.
  bool (*current_directory)(std::string& path);
  // Memory for a file entry and its buffer; nullptr when there is none.
  void* (*allocate)(std::size_t size);
  void (*release)(void* block);
  // An exclusive advisory lock (shared for shared_whole_file) on the handle until it is closed,
  // waited for until the deadline (one already past: tried once): sharing_refused when another
  // process keeps it, interrupted when a signal is noted meanwhile, no_locks when the file system
  // has none of that kind.
  FileResult (*lock)(int handle, LockKind kind, Deadline deadline);
  // A handle of the current directory itself, for locking it.
  FileResult (*open_directory)();
  // The names in the directory `path`; false when it cannot be read.
  bool (*list_directory)(const char* path, std::vector<std::string>& names);
  // Where the last part of the file that holds data ends: the size, or less
  // where the file ends in a hole (a sparse file). Moves the handle's position.
  FileResult (*data_end)(int handle, long long size);
  // Bytes from the system's source of randomness; false when it gives none.
  bool (*random_bytes)(void* bytes, std::size_t count);
  // This process's identifier, and whether a process of that identifier is
  // alive (one the run may not signal counts as alive).
  long (*process_id)();
  bool (*process_alive)(long process);
};

// `ms` milliseconds from now.
Deadline deadline_in(long long ms);

// The real calls.
extern const FileOps real_file_ops;

// The table in use: the real calls unless a test set another.
const FileOps& file_ops();

}  // namespace tallygen::platform
