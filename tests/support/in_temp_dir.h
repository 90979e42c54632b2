// A fixture that runs each test in a fresh empty directory and goes back to
// the directory it came from afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen::test {

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    cwd = std::filesystem::current_path().string();
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  TempDir dir;
  std::string cwd;  // the temp directory as the system reports it

 private:
  std::filesystem::path previous_;
};

}  // namespace tallygen::test
