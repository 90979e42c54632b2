// Runs of the program made as another user than the test's (nobody). The
// build tree may lie below a directory that user cannot enter (a home of mode
// 0700, a directory made by mktemp -d), so the user gets a copy of the program
// in a directory of the test's own that anyone may enter; where that copy
// cannot be run either (a temporary directory mounted noexec), the case says
// why and is skipped.
#pragma once
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace tallygen::test {

inline constexpr uid_t nobody = 65534;

// In a child before exec: that user alone, in every id and without root's groups.
inline bool become_user(uid_t user) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0;
}
inline bool become_nobody() { return become_user(nobody); }

class ProgramForUser {
 public:
  explicit ProgramForUser(uid_t user) {
    namespace fs = std::filesystem;
    std::error_code failed;
    program_ = dir_.path / "tallygen";
    fs::permissions(dir_.path, fs::perms(0755), failed);
    if (!failed) fs::copy_file(TALLYGEN_BINARY, program_, failed);
    if (!failed) fs::permissions(program_, fs::perms(0755), failed);
    if (failed) {
      unusable_ = "no copy of the program in " + dir_.path.string() + ": " + failed.message();
      return;
    }
    const RunResult probe = run_program({.arguments = {"--version"},
                                         .program = program_,
                                         .directory = dir_.path,
                                         .before_exec = [user] { return become_user(user); }});
    if (probe.status != 0)
      unusable_ = "user " + std::to_string(user) + " cannot run " + program_.string() +
                  " (status " + std::to_string(probe.status) + "): no directory of ours to " +
                  "give that user the program";
  }

  const std::filesystem::path& program() const { return program_; }
  // Empty when the user can run the copy, else why not.
  const std::string& unusable() const { return unusable_; }

 private:
  TempDir dir_;
  std::filesystem::path program_;
  std::string unusable_;
};

}  // namespace tallygen::test
