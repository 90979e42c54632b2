// The whole program as a door: standard input and output one end of a socket,
// the caller's telnet connection. Telnet's commands are not input, CR NUL and
// CR LF end a line as CR does, and a Ctrl-C or telnet's interrupt breaks; the
// run leaves what a run on a file of the plain bytes leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using namespace std::string_literals;
using test::hex;
using test::TempDir;

// What a telnet client sends first: DO SUPPRESS-GO-AHEAD, WILL TERMINAL-TYPE,
// its terminal type in a subnegotiation, WILL NAWS with its window size (an
// IAC IAC in the middle, a width of 255), DONT ECHO.
const std::string client_negotiation =
    "\xFF\xFD\x03"
    "\xFF\xFB\x18"
    "\xFF\xFA\x18\x00XTERM\xFF\xF0"
    "\xFF\xFB\x1F"
    "\xFF\xFA\x1F\x00\xFF\xFF\x00\x19\xFF\xF0"
    "\xFF\xFE\x01"s;

// The replies, each ended by `line_end`.
std::string lines_ended_by(const std::vector<std::string>& replies, const std::string& line_end) {
  std::string input;
  for (const std::string& reply : replies) input += reply + line_end;
  return input;
}

// Every file the run left, by name.
std::map<std::string, std::string> files_in(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    files[name] = hex(dir.read(name));
  }
  return files;
}

struct DoorOrFileRun {
  TempDir dir;
  test::RunResult result;
  DoorOrFileRun(const std::string& input, bool door_socket) {
    dir.write("VOTE", test::old_subject_list);
    result = test::run_program({.input = input, .directory = dir.path, .door_socket = door_socket});
  }
};

TEST(Door, TypicalRunThroughATelnetClientGivesTheTypicalFiles) {
  DoorOrFileRun door(client_negotiation + lines_ended_by(test::typical_replies, "\r\0"s), true);
  EXPECT_EQ(door.result.status, 0) << door.result.output;
  EXPECT_EQ(hex(door.result.output), hex(test::typical_output));
  test::expect_typical_files(door.dir);
}

// A caller's bytes on the socket, and the bytes of a file that a run must
// treat the same way.
struct DoorCase {
  const char* name;
  std::string on_socket;
  std::string in_file;
  int status;
};
void PrintTo(const DoorCase& c, std::ostream* os) { *os << c.name; }

const std::string cr_nul = "\r\0"s;

const std::vector<DoorCase> door_cases = {
    {"CarriageReturnNul", lines_ended_by(test::typical_replies, cr_nul),
     lines_ended_by(test::typical_replies, "\r"), 0},
    {"CarriageReturnLineFeed", client_negotiation + lines_ended_by(test::typical_replies, "\r\n"),
     lines_ended_by(test::typical_replies, "\r"), 0},
    {"BareCarriageReturn", lines_ended_by(test::typical_replies, "\r"),
     lines_ended_by(test::typical_replies, "\r"), 0},
    // A command between the CR and its NUL, and one inside a reply.
    {"CommandsBetweenTheBytes",
     "Best \xFF\xF1pi\xFF\xFB\x01zza\r\xFF\xFD\x03\0"s +
         lines_ended_by({"2", "Which pizza", "do you like best", "", "Cheese", "Pepperoni", "7"},
                        cr_nul),
     lines_ended_by(test::typical_replies, "\r"), 0},
    // A NUL that does not follow a CR is a typed NUL (character 254).
    {"NulNotAfterACarriageReturn", lines_ended_by({"a\0b"s, "0", "", "1"}, cr_nul),
     lines_ended_by({"a\0b"s, "0", "", "1"}, "\r"), 0},
    {"InterpretAsCommandTwiceIsTheByte",
     lines_ended_by({"a\xFF\xFFz", "0", "", "x\xFF\xFF"}, cr_nul),
     lines_ended_by({"a\xFFz", "0", "", "x\xFF"}, "\r"), 0},
    {"CtrlC", client_negotiation + "T\r\0ab\x03rest\r\0"s, "T\rab\x03", 130},
    {"InterruptProcess", client_negotiation + "T\r\nab\xFF\xF4rest\r\n", "T\rab\x03", 130},
    // A subnegotiation that never ends before another command ends at it.
    {"SubnegotiationCutShort", "\xFF\xFA\x18\x00xterm\xFF\xFD\x03T\r\n0\r\n\r\n1\r\n"s,
     "T\r0\r\r1\r", 0},
    {"EndInTheMiddleOfACommand", "T\r\n\xFF\xFA\x18", "T\r", 62},
};

class DoorRun : public ::testing::TestWithParam<DoorCase> {};

TEST_P(DoorRun, LeavesWhatARunOnAFileOfThePlainBytesLeaves) {
  const DoorCase& c = GetParam();
  DoorOrFileRun door(c.on_socket, true);
  DoorOrFileRun file(c.in_file, false);
  EXPECT_EQ(door.result.status, c.status) << door.result.output;
  EXPECT_EQ(file.result.status, c.status) << file.result.output;
  EXPECT_EQ(hex(door.result.output), hex(file.result.output));
  EXPECT_EQ(files_in(door.dir), files_in(file.dir));
}

INSTANTIATE_TEST_SUITE_P(Door, DoorRun, ::testing::ValuesIn(door_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A command split across the caller's packets: each piece is sent once the
// program waits for input.
TEST(Door, CommandSplitAcrossReadsIsStillACommand) {
  TempDir dir;
  dir.write("VOTE", test::old_subject_list);
  test::StartedProgram door({.directory = dir.path, .door_socket = true});
  const std::vector<std::string> pieces = {"\xFF",
                                           "\xFD",
                                           "\x03",
                                           "Best pizza\r",
                                           "\0"s,
                                           "2\r\xFF",
                                           "\xFA\x18",
                                           "\0xte"s,
                                           "rm\xFF",
                                           "\xF0\0Which pizza\r\n"s,
                                           "do you like best\r\n\r\nCheese\r",
                                           "\nPepperoni\xFF",
                                           "\xFF",
                                           "\xFF\xFF\r\n7\r\n"};
  for (const std::string& piece : pieces) {
    ASSERT_TRUE(test::wait_until(
        [&] { return door.ended() || test::blocked_in(door, test::reading_syscalls()); }));
    ASSERT_TRUE(door.write_input(piece));
  }
  door.close_input();
  ASSERT_TRUE(door.wait_for_exit(test::outer_limit));
  EXPECT_EQ(door.status(), 0) << door.output();
  // The answer Pepperoni, then an IAC IAC split in two and a whole one: two bytes 0xFF.
  EXPECT_NE(dir.read("VOTE.P7").find("Pepperoni\xFF\xFF\r\n"), std::string::npos)
      << hex(dir.read("VOTE.P7"));
  EXPECT_EQ(hex(dir.read("VOTE")), test::typical_subject_list);
}

// Pipes and files are read as they always were: FF FD 03 there is two bytes
// and a Ctrl-C.
TEST(Door, FileKeepsTelnetBytesAsInput) {
  DoorOrFileRun file(client_negotiation + lines_ended_by(test::typical_replies, "\r\n"), false);
  EXPECT_EQ(file.result.status, 130);
  EXPECT_EQ(files_in(file.dir).size(), 1u);  // the subject list alone, untouched
  EXPECT_EQ(hex(file.dir.read("VOTE")), hex(test::old_subject_list));
}

}  // namespace
}  // namespace tallygen
