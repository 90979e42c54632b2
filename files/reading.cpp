/*
 * Reads whole files and the names in the current directory through os(), and keeps that directory
 * under a shared lock while an object lives.
 */
#include "files/reading.h"

#include <cstdint>

#include "console/console.h"
#include "files/opening.h"

namespace tallygen::files {

using platform::FileAccess;
using platform::FileFailure;
using platform::FileResult;

FileFailure read_whole_file(const std::string& path, std::string& bytes) {
  bytes.clear();
  const FileResult opened = os().open_existing(path.c_str(), FileAccess::read_only);
  if (!opened.ok()) return opened.failure;
  const int handle = static_cast<int>(opened.value);
  FileResult result = os().size(handle);
  if (result.ok()) {
    bytes.resize(static_cast<std::size_t>(result.value));
    result = read_fully(handle, 0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    // The size was taken before the read, so a file that shrank in between leaves fewer bytes;
    // after a failure the string is empty.
    bytes.resize(result.ok() ? static_cast<std::size_t>(result.value) : 0);
  }
  os().close(handle);
  return result.failure;
}

std::vector<std::string> names_here() {
  std::vector<std::string> names;
  if (!os().list_directory(".", names)) names.clear();
  return names;
}

SharedDirectoryLock::SharedDirectoryLock() {
  const FileResult opened = os().open_directory();
  if (!opened.ok()) return;
  handle_ = static_cast<int>(opened.value);
  const platform::Deadline deadline = platform::deadline_in(lock_wait_ms);
  // Only an interrupted wait is tried again, against the same deadline; any other failure leaves
  // the directory open but unlocked.
  while (os().lock(handle_, platform::LockKind::shared_whole_file, deadline).failure ==
         FileFailure::interrupted) {
    try {
      console::act_on_signals();  // a stop signal ends the command
    } catch (...) {
      // The destructor does not run for an object whose constructor throws.
      os().close(handle_);
      throw;
    }
  }
}

SharedDirectoryLock::~SharedDirectoryLock() {
  if (handle_ >= 0) os().close(handle_);
}

}  // namespace tallygen::files
