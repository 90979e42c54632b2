// Runs the tallygen binary with both standard handles redirected, in a
// directory of the test's choosing, and collects what it wrote.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tallygen::test {

struct RunResult {
  std::string output;  // every byte written to standard output
  int status = -1;     // the exit status, or 128 + signal when it died of one
};

struct RunOptions {
  std::string input{};                     // standard input's bytes
  std::vector<std::string> environment{};  // NAME=value entries added to a minimal environment
  std::vector<std::string> arguments{};
  std::filesystem::path directory{};  // where it runs (default: the current one)
};

RunResult run_program(const RunOptions& options);

// A fresh empty directory, removed when the object goes.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::string read(const std::string& name) const;  // a file's bytes ("" if missing)
  void write(const std::string& name, const std::string& bytes) const;
  bool exists(const std::string& name) const;
};

// Whether the process, or with `thread` that thread of it, sits in poll(), as
// the keyboard does while it waits for a key or for the rest of one.
bool waiting_in_poll(pid_t pid, pid_t thread = 0);

// A text of bytes written as hex pairs, "41 0D 0A", for readable failures.
std::string hex(const std::string& bytes);

}  // namespace tallygen::test
