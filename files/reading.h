// Reading a vote directory for the sysop's commands: files read whole,
// without a lock file, a write or a new access time, and the directory held
// with a shared lock so that no write step commits meanwhile.
#pragma once
#include <string>
#include <vector>

#include "platform/os_files.h"

namespace tallygen::files {

// The file's bytes, links followed; the failure when it cannot be read
// (file_missing when there is none).
platform::FileFailure read_whole_file(const std::string& path, std::string& bytes);

// The names in the current directory ("." and ".." among them); none when
// it cannot be read.
std::vector<std::string> names_here();

// The current directory, held with a lock that write steps wait for and
// other readers share; a step that is committing is waited for (at most as
// long as a run waits for its locks). Where no lock is to be had, or a step
// keeps it past the wait, the directory is read as it is.
class SharedDirectoryLock {
 public:
  SharedDirectoryLock();
  ~SharedDirectoryLock();
  SharedDirectoryLock(const SharedDirectoryLock&) = delete;
  SharedDirectoryLock& operator=(const SharedDirectoryLock&) = delete;

 private:
  int handle_ = -1;
};

}  // namespace tallygen::files
