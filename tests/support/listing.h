// What a whole run leaves behind: a directory's entries with their bytes, and
// the program's output with the location of an error report masked.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>

#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen::test {

// A text of hex pairs, "41 0D 0A", as bytes.
inline std::string from_hex(const std::string& pairs) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 3)
    bytes.push_back(static_cast<char>(std::stoi(pairs.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The report of a run-time error as standard output ends with it.
inline std::string report(const std::string& message) {
  return "\r\n" + message + " in module TALLYGEN at address XXXX:XXXX\r\n";
}

// The location of every error report replaced by XXXX:XXXX, so that the rest
// compares exactly.
inline std::string masked(const std::string& output) {
  static const std::regex location(" at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  return std::regex_replace(output, location, " at address XXXX:XXXX\r\n");
}

// What a directory holds: each name (hidden ones too) with its bytes, or the
// kind of special file it is.
using Listing = std::map<std::string, std::string>;

inline std::string entry_at(int directory, const char* name) {
  struct stat info {};
  if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return "<gone>";
  if (S_ISFIFO(info.st_mode)) return "<fifo>";
  if (S_ISSOCK(info.st_mode)) return "<socket>";
  if (S_ISBLK(info.st_mode)) return "<block device>";
  if (S_ISDIR(info.st_mode)) return "<directory>";
  if (S_ISLNK(info.st_mode)) {
    char target[256] = {};
    ssize_t n = ::readlinkat(directory, name, target, sizeof target - 1);
    return "<symlink " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + ">";
  }
  std::string bytes;
  int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

inline Listing listing_at(int directory) {
  Listing entries;
  DIR* stream = ::fdopendir(::dup(directory));
  if (stream == nullptr) return entries;
  ::rewinddir(stream);
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries[name] = entry_at(directory, entry->d_name);
  }
  ::closedir(stream);
  return entries;
}

inline Listing listing(const TempDir& dir) {
  int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Listing entries = listing_at(fd);
  ::close(fd);
  return entries;
}

// The listing without its hidden names (the step's temporary files and its record).
inline Listing visible(const Listing& entries) {
  Listing shown;
  for (const auto& [name, bytes] : entries)
    if (!name.starts_with(".")) shown.emplace(name, bytes);
  return shown;
}

}  // namespace tallygen::test
