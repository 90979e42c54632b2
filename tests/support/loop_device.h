// A block device of the test's own: a loop device attached to a file in a
// temporary directory (losetup --find --show, which takes a free one), and
// detached when the object goes. No test names a device of the machine's, so
// none can reach a device that another process uses. Without root, without
// losetup, or with TALLYGEN_NO_LOOP_DEVICES set (the package build leaves the
// machine's devices alone), there is none, and unusable() says why.
#pragma once
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_program.h"

namespace tallygen::test {

class LoopDevice {
 public:
  LoopDevice() {
    if (std::getenv("TALLYGEN_NO_LOOP_DEVICES") != nullptr) {
      unusable_ = "TALLYGEN_NO_LOOP_DEVICES is set: no loop device is attached";
      return;
    }
    if (::geteuid() != 0) {
      unusable_ = "attaching a loop device needs root";
      return;
    }
    const std::filesystem::path backing = dir_.path / "disk";
    std::error_code failed;
    dir_.write("disk", "");
    std::filesystem::resize_file(backing, 1 << 20, failed);
    if (failed) {
      unusable_ = "no file for a loop device: " + failed.message();
      return;
    }
    std::string said;
    if (!losetup("--find --show " + backing.string(), said)) {
      unusable_ = "losetup --find --show: " + said;
      return;
    }
    path_ = said.substr(0, said.find('\n'));
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) {
      unusable_ = "losetup attached " + path_ + ", which is no block device here";
      return;
    }
    number_ = status.st_rdev;
  }
  ~LoopDevice() {
    std::string ignored;
    if (!path_.empty()) losetup("--detach " + path_, ignored);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  // Empty when the device is attached, else why there is none.
  const std::string& unusable() const { return unusable_; }
  dev_t number() const { return number_; }

 private:
  TempDir dir_;
  std::string path_;
  dev_t number_ = 0;
  std::string unusable_;

  // Runs losetup with the arguments (no blanks in them); `said` gets its output.
  static bool losetup(const std::string& arguments, std::string& said) {
    const std::string command = "PATH=/usr/sbin:/sbin:$PATH losetup " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      said.append(buffer, got);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

}  // namespace tallygen::test
