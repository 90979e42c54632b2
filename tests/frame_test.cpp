// The frame: the report's bytes, the end list, the exit status and NO87.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/print.h"
#include "core/error.h"
#include "core/stop.h"
#include "frame/report.h"
#include "frame/runner.h"
#include "support/layers.h"
#include "support/run_frame.h"
#include "support/run_program.h"

namespace tallygen {
namespace {

using test::hex;

// The report as the program shows it: a run-time error raised with a chosen place.
TEST(ErrorReport, BytesForListedAndUnlistedErrors) {
  // The lambda given to run_frame captures nothing, so it can reach the error only through static
  // storage. Each turn of the loop assigns it before the run that throws it.
  static RunError raised;
  struct Case {
    // Error number, then place. The report prints the place as two groups of four hex digits, high
    // 16 bits first: 0x12AB34CD comes out as 12AB:34CD, and 1 as 0000:0001.
    RunError error;
    std::string expected;
  } cases[] = {
      {{64, 0x12AB34CD}, "\r\nBad file name in module TALLYGEN at address 12AB:34CD\r\n"},
      {{62, 0x00000001}, "\r\nInput past end of file in module TALLYGEN at address 0000:0001\r\n"},
      {{99, 0xFFFF0000}, "\r\nUnprintable error in module TALLYGEN at address FFFF:0000\r\n"},
      {{255, 0}, "\r\nUnprintable error in module TALLYGEN at address 0000:0000\r\n"},
  };
  for (const Case& c : cases) {
    raised = c.error;
    auto run = test::run_frame([] { throw raised; });
    EXPECT_EQ(hex(run.output), hex(c.expected)) << c.expected;
    // The error number itself becomes the exit status; 255 is the largest that fits in one.
    EXPECT_EQ(run.status, c.error.number);
  }
  // A startup failure has no place to name, so its report is the bare message between line ends.
  EXPECT_EQ(hex(startup_failure_report("Out of memory")), hex("\r\nOut of memory\r\n"));
}

// The messages the dialogue's files and input meet most, and the rule for
// every number: a message of its own (printable ASCII, a capital first, no
// blank or full stop at its end, no other number's) or "Unprintable error".
TEST(ErrorReport, MessagesThatMatterAndTheRuleForEveryNumber) {
  const std::pair<int, const char*> met[] = {
      {5, "Illegal function call"},   {7, "Out of memory"},
      {57, "Device I/O error"},       {61, "Disk full"},
      {62, "Input past end of file"}, {64, "Bad file name"},
      {70, "Permission denied"},      {75, "Path/File access error"},
      {76, "Path not found"},
  };
  for (auto [number, message] : met) EXPECT_EQ(error_message(number), message) << number;
  // Holds views, not copies, so the messages must stay in place until the loop is over.
  std::set<std::string_view> seen;
  for (int number = 0; number <= 255; ++number) {
    const std::string_view message = error_message(number);
    // Numbers without a message share this text, so they must be passed over before the insert
    // below, which would count them as duplicates.
    if (message == "Unprintable error") continue;
    EXPECT_TRUE(seen.insert(message).second) << number << " has another number's message";
    // Fatal, because front() and back() on an empty view are undefined.
    ASSERT_FALSE(message.empty()) << number;
    EXPECT_TRUE(message.front() >= 'A' && message.front() <= 'Z') << number << ": " << message;
    EXPECT_TRUE(
        std::all_of(message.begin(), message.end(), [](char c) { return c >= ' ' && c <= '~'; }))
        << number << ": " << message;
    EXPECT_TRUE(message.back() != ' ' && message.back() != '.') << number << ": " << message;
  }
  for (int number : {1, 2, 3, 4, 8, 9, 10, 12, 15, 17, 50, 63, 74, 77, 255})
    EXPECT_EQ(error_message(number), "Unprintable error") << number;
}

TEST(ErrorPlace, SameCallSiteSamePlaceOtherSiteOther) {
  // Both calls raise number 5, so only the call site can make the places differ.
  auto raised_place = [](int site) {
    try {
      if (site == 0) raise_error(5);
      raise_error(5);
    } catch (const RunError& error) {
      return error.place;
    }
    // Reached only if raise_error returns. Both sites would then yield 0 and the EXPECT_NE below
    // would fail.
    return 0u;
  };
  EXPECT_EQ(raised_place(0), raised_place(0));
  EXPECT_NE(raised_place(0), raised_place(1));
  // Only the file's own name and the line count, not its directory, so a report names the same
  // place whichever tree the program was built in.
  EXPECT_EQ(place_of("/one/tree/files.cpp", 10), place_of("/other/tree/files.cpp", 10));
}

// The runner in this process, both standard handles redirected.
TEST(FrameRun, EachEndItsOutputAndExitStatus) {
  struct Case {
    const char* what;
    void (*procedure)();
    int status;
    std::string output;
  } cases[] = {
      {"normal end", [] { print_text_and_end("dialogue"); }, 0, "dialogue\r\n"},
      {"break", [] { request_break(); }, 130, "*Break*"},
      {"SIGINT",
       [] {
         // The signal alone does not end the run here: raise() comes back, and act_on_signals()
         // then ends it with 128 plus the signal number, 130 for SIGINT.
         std::raise(SIGINT);
         console::act_on_signals();
       },
       130, "*Break*"},
      {"SIGTERM, quietly",
       [] {
         std::raise(SIGTERM);
         console::act_on_signals();
       },
       128 + SIGTERM, ""},
      {"SIGHUP after a line",
       [] {
         // Output finished before the signal must still come out, with nothing added after it.
         print_text_and_end("x");
         std::raise(SIGHUP);
         console::act_on_signals();
       },
       128 + SIGHUP, "x\r\n"},
  };
  for (const Case& c : cases) {
    auto run = test::run_frame(c.procedure);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(hex(run.output), hex(c.output)) << c.what;
  }
}

TEST(FrameRun, RunTimeErrorReportsAndExitsWithItsNumber) {
  auto run = test::run_frame([] { raise_error(64); });
  EXPECT_EQ(run.status, 64);
  const std::string head = "\r\nBad file name in module TALLYGEN at address ";
  // The address depends on where the lambda above stands, so only its shape is checked: 9
  // characters for XXXX:XXXX and 2 for the line end. Fatal, since the index and substr calls below
  // rely on this length.
  ASSERT_EQ(run.output.size(), head.size() + 9 + 2) << run.output;
  EXPECT_EQ(run.output.substr(0, head.size()), head);
  EXPECT_EQ(run.output[head.size() + 4], ':');
  EXPECT_EQ(run.output.substr(head.size() + 9), "\r\n");
}

TEST(No87, ValueEchoedBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> environment;
    // Leading blanks of the value are dropped and inner ones kept. An empty value, a lower-case
    // name or no variable at all gives no echo.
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
    // With no echo expected this compares two empty strings, so the check after it is what catches
    // a value echoed for no87=x.
    EXPECT_EQ(hex(result.output.substr(0, c.first_bytes.size())), hex(c.first_bytes));
    // Whatever the program writes next is its own: the screen's first row.
    EXPECT_NE(result.output.substr(c.first_bytes.size(), 3), "x\r\n");
  }
}

}  // namespace
}  // namespace tallygen
