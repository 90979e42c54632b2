// The frame: the report's bytes, the end list, the exit status and NO87.
#include "frame/frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/end_list.h"
#include "frame/error.h"
#include "frame/report.h"
#include "support/frame_console.h"
#include "support/layers.h"
#include "support/run_program.h"

namespace tallygen {
namespace {

using test::hex;

TEST(ErrorReport, BytesForListedUnlistedAndStartUpFailures) {
  struct Case {
    std::string report, expected;
  } cases[] = {
      {error_report(64, 0x12AB34CD),
       "\r\nBad file name in module TALLYGEN at address 12AB:34CD\r\n"},
      {error_report(62, 0x00000001),
       "\r\nInput past end of file in module TALLYGEN at address 0000:0001\r\n"},
      {error_report(99, 0xFFFF0000),
       "\r\nUnprintable error in module TALLYGEN at address FFFF:0000\r\n"},
      {error_report(0, 0), "\r\nUnprintable error in module TALLYGEN at address 0000:0000\r\n"},
      {startup_failure_report("Out of memory"), "\r\nOut of memory\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(c.report), hex(c.expected)) << c.expected;
}

TEST(ErrorReport, EveryMessageOfTheTable) {
  const std::pair<int, const char*> table[] = {
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {11, "Division by zero"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {27, "Out of paper"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {57, "Device I/O error"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {73, "Advanced feature unavailable"},
      {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (auto [number, message] : table) EXPECT_EQ(error_message(number), message) << number;
  for (int number : {1, 2, 3, 4, 8, 9, 10, 12, 15, 17, 50, 63, 74, 77, 255})
    EXPECT_EQ(error_message(number), "Unprintable error") << number;
}

TEST(ErrorPlace, SameCallSiteSamePlaceOtherSiteOther) {
  auto raised_place = [](int site) {
    try {
      if (site == 0) raise_error(5);
      raise_error(5);
    } catch (const RunError& error) {
      return error.place;
    }
    return 0u;
  };
  EXPECT_EQ(raised_place(0), raised_place(0));
  EXPECT_NE(raised_place(0), raised_place(1));
  EXPECT_EQ(place_of("/one/tree/files.cpp", 10), place_of("/other/tree/files.cpp", 10));
}

// Runs the frame in this process with standard output going to a file.
class FrameRun : public ::testing::Test {
 protected:
  static std::vector<std::string> log;
  std::string output;

  static void log_close_all() { log.push_back("close all"); }

  int run(void (*procedure)(), void (*close_all)() = log_close_all) {
    log.clear();
    reset_end_list();
    std::FILE* capture = std::tmpfile();
    std::fflush(stdout);
    int saved = ::dup(1);
    ::dup2(::fileno(capture), 1);
    ProgramParts parts = {.console = test::frame_console_without_terminal(),
                          .close_all_files = close_all,
                          .main_procedure = procedure};
    parts.console.start = [] { log.push_back("start"); };
    parts.console.restore = [] { log.push_back("restore"); };
    const char* args[] = {"tallygen"};
    int status = program_entry(1, const_cast<char**>(args), parts);
    ::dup2(saved, 1);
    ::close(saved);
    std::rewind(capture);
    output.clear();
    for (int c; (c = std::fgetc(capture)) != EOF;) output.push_back(static_cast<char>(c));
    std::fclose(capture);
    return status;
  }
};
std::vector<std::string> FrameRun::log;

TEST_F(FrameRun, NormalEndRunsTheEndListOnceAndExitsZero) {
  EXPECT_EQ(run([] { log.push_back("dialogue"); }), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(log, (std::vector<std::string>{"start", "dialogue", "close all", "restore"}));
}

TEST_F(FrameRun, RunTimeErrorReportsAndExitsWithItsNumber) {
  EXPECT_EQ(run([] { raise_error(64); }), 64);
  const std::string head = "\r\nBad file name in module TALLYGEN at address ";
  ASSERT_EQ(output.size(), head.size() + 9 + 2) << output;
  EXPECT_EQ(output.substr(0, head.size()), head);
  EXPECT_EQ(output[head.size() + 4], ':');
  EXPECT_EQ(output.substr(head.size() + 9), "\r\n");
  EXPECT_EQ(log, (std::vector<std::string>{"start", "close all", "restore"}));
}

TEST_F(FrameRun, BreakWritesItsMarkAndExits130) {
  EXPECT_EQ(run([] { break_program(); }), 130);
  EXPECT_EQ(output, "*Break*");
  EXPECT_EQ(log, (std::vector<std::string>{"start", "close all", "restore"}));
}

TEST_F(FrameRun, TerminationSignalRunsTheEndListQuietly) {
  EXPECT_EQ(run([] {
              std::raise(SIGTERM);
              check_signals();
            }),
            128 + SIGTERM);
  EXPECT_EQ(output, "");
  EXPECT_EQ(log, (std::vector<std::string>{"start", "close all", "restore"}));
}

TEST_F(FrameRun, InterruptSignalTakesTheBreakPath) {
  EXPECT_EQ(run([] {
              std::raise(SIGINT);
              check_signals();
            }),
            130);
  EXPECT_EQ(output, "*Break*");
}

TEST_F(FrameRun, AFailingCloseAtTheNormalEndIsReported) {
  EXPECT_EQ(run([] {}, [] { raise_error(61); }), 61);
  EXPECT_EQ(output.substr(0, 11), "\r\nDisk full");
  EXPECT_EQ(log, (std::vector<std::string>{"start", "restore"}));
}

TEST(No87, ValueEchoedBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> environment;
    std::string first_bytes;
  } cases[] = {
      {{"NO87=  x"}, "x\r\n"},
      {{"NO87=hello world"}, "hello world\r\n"},
      {{"NO87="}, ""},
      {{"no87=x"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    auto result = test::run_program({.environment = c.environment, .directory = dir.path});
    EXPECT_EQ(hex(result.output.substr(0, c.first_bytes.size())), hex(c.first_bytes));
    // Whatever the program writes next is its own: the screen's first row.
    EXPECT_NE(result.output.substr(c.first_bytes.size(), 3), "x\r\n");
  }
}

}  // namespace
}  // namespace tallygen
