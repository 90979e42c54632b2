// tallygen --no-replace: a subject that exists under the identifier typed
// (any of its three files) is kept as it is, and the run says so and ends with
// a status of its own; also when the file appears while the run waits for
// the step's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "support/blocked.h"
#include "support/listing.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using namespace std::chrono_literals;
using test::listing;
using test::RunOptions;
using test::StartedProgram;
using test::TempDir;

constexpr int subject_exists_status = 3;
const std::string typical_input = test::input_lines(test::typical_replies);
const std::string old_list = test::old_subject_list;

std::string refusal(const std::string& file) {
  return "tallygen: " + file + " exists: nothing was written\n";
}

RunOptions no_replace_run(const TempDir& dir) {
  return {.input = typical_input,
          .arguments = {"--no-replace"},
          .directory = dir.path,
          .capture_error_output = true};
}

// Each of the three files alone, with the list as it was: all stays.
TEST(NoReplace, AnyFileOfTheSubjectKeepsItAsItIs) {
  for (const char* file : {"VOTE.U7", "VOTE.S7", "VOTE.P7"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    dir.write("VOTE", old_list);
    dir.write(file, " 5 \r\n 3 \r\n");
    const test::Listing before = listing(dir);
    const test::RunResult result = test::run_program(no_replace_run(dir));
    EXPECT_EQ(result.status, subject_exists_status);
    EXPECT_EQ(result.error_output, refusal(file));
    EXPECT_EQ(listing(dir), before);
  }
}

// Without a subject under the identifier, the run is the typical one.
TEST(NoReplace, ANewIdentifierIsWrittenAsAlways) {
  TempDir dir;
  dir.write("VOTE", old_list);
  const test::RunResult result = test::run_program(no_replace_run(dir));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(result.output, test::typical_output);
  EXPECT_EQ(listing(dir).at("VOTE"), old_list + "[7] - Best pizza\r\n");
}

// Another run made the subject while this one waited for the list's lock:
// it is seen under the lock, and kept.
TEST(NoReplace, ASubjectMadeWhileTheRunWaitsIsKept) {
  TempDir dir;
  dir.write("VOTE", old_list);
  const int held = ::open((dir.path / "VOTE").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
  StartedProgram program(no_replace_run(dir));
  test::wait_until_blocked(program, {SYS_flock}, "the wait for the list's lock");
  if (HasFatalFailure()) return;
  dir.write("VOTE.S7", " 5 \r\n");
  ::close(held);
  ASSERT_TRUE(program.wait_for_exit(20s)) << "it did not end once the lock was let go";
  EXPECT_EQ(program.status(), subject_exists_status);
  EXPECT_EQ(program.result().error_output, refusal("VOTE.S7"));
  EXPECT_EQ(listing(dir), (test::Listing{{"VOTE", old_list}, {"VOTE.S7", " 5 \r\n"}}));
}

}  // namespace
}  // namespace tallygen
