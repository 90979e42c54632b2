// File names: the 8.3 form, separators, dots, forbidden bytes, patterns, the
// length limit and the current directory, as a user's name reaches the system.
#include "files/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/error.h"
#include "platform/os_files.h"
#include "support/in_temp_dir.h"
#include "support/layers.h"

namespace tallygen {
namespace {

namespace fs = std::filesystem;

// The normalised path, or "error N".
std::string normalised(std::string_view name) {
  try {
    return normalise_file_name(name).full;
  } catch (const RunError& error) {
    return "error " + std::to_string(error.number);
  }
}

std::string parent_of(const std::string& path) { return fs::path(path).parent_path().string(); }

class FileNames : public test::InTempDir {};

TEST_F(FileNames, RelativeNamesIn83FormUnderTheCurrentDirectory) {
  struct Case {
    std::string name, expected;  // expected below the current directory
  } cases[] = {
      {"vote.u12345", "VOTE.U12"},  // the identifier cut to the extension
      {"VOTE.U", "VOTE.U"},         // the stem with an empty identifier
      {"VOTE", "VOTE"},
      {"vote.u7", "VOTE.U7"},
      {"Vote.uAb", "VOTE.UAB"},
      {"vote.u a", "VOTE.U A"},  // blanks are kept, nothing is trimmed
      {" vote", " VOTE"},
      {"abcdefghijkl", "ABCDEFGH.IJK"},  // a ninth character begins the extension
      {"abcdefgh.txt", "ABCDEFGH.TXT"},
      {"abcdefgh.txtx", "ABCDEFGH.TXT"},
      {"a.", "A"},                           // an empty extension leaves no dot
      {"vote.\x80\xff!", "VOTE.\x80\xff!"},  // bytes above 0x7F unchanged
      {"sub/vote.u1", "SUB/VOTE.U1"},
      {"sub\\vote.u1", "SUB/VOTE.U1"},  // both separators
      {"./vote", "VOTE"},
      {"sub/./vote", "SUB/VOTE"},
      {"sub/../vote", "VOTE"},
      {"longdirectory/x", "LONGDIRE.CTO/X"},
      {"c:vote", "VOTE"},  // a drive prefix names the one drive
      {"z:sub\\vote", "SUB/VOTE"},
      {"dir*/vote", "DIR*/VOTE"},  // a pattern only counts in the last part
  };
  for (const Case& c : cases) EXPECT_EQ(normalised(c.name), cwd + "/" + c.expected) << c.name;
}

TEST_F(FileNames, AbsoluteNamesStartAtTheRoot) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"/tmp/vote", "/TMP/VOTE"},
      {"\\tmp\\vote.u12345", "/TMP/VOTE.U12"},
      {"c:\\vote", "/VOTE"},
      {"/a/../vote", "/VOTE"},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalised(c.name), c.expected) << c.name;
}

TEST_F(FileNames, BadNamesRaise64) {
  const std::string bad[] = {
      "VOTE.U1.2",
      "a.b.c",
      "abcdefghi.txt",  // a second dot (the ninth character made the
                        // first)
      ".vote",
      "..vote",
      "...",
      "sub/.x",  // dot parts
      "/..",
      "/a/../..",  // above the root
      "a//b",
      "sub/",
      "sub\\",  // an empty part
      "vote*",
      "vote.?",
      "*.*",
      "sub/v?te",  // patterns in the last part
      "ab:c",
      "vote.u:",
  };
  for (const std::string& name : bad) EXPECT_EQ(normalised(name), "error 64") << name;
}

TEST_F(FileNames, EveryForbiddenByteRaises64) {
  std::string forbidden = "\"+,:;<=>[]|";
  for (int byte = 0; byte < 0x20; ++byte) forbidden.push_back(static_cast<char>(byte));
  for (char c : forbidden) {
    // ':' as the second character is a drive prefix, so the byte goes third or later.
    EXPECT_EQ(normalised(std::string("vote.u") + c), "error 64") << int(c);
    EXPECT_EQ(normalised(std::string("sub") + c + "/vote"), "error 64") << int(c);
  }
  for (int byte = 0x20; byte < 0x100; ++byte) {
    char c = static_cast<char>(byte);
    if (forbidden.find(c) != std::string::npos || c == '.' || c == '/' || c == '\\' || c == '*' ||
        c == '?')
      continue;
    EXPECT_NE(normalised(std::string("v") + c), "error 64") << byte;
  }
}

TEST_F(FileNames, DotDotClimbsIntoTheCurrentDirectoryUpToTheRoot) {
  EXPECT_EQ(normalised("../vote"), parent_of(cwd) + "/VOTE");
  EXPECT_EQ(normalised("sub/../../vote"), parent_of(cwd) + "/VOTE");
  std::string up;
  for (const auto& part : fs::path(cwd).relative_path()) {
    (void)part;
    up += "../";
  }
  EXPECT_EQ(normalised(up + "vote"), "/VOTE");
  EXPECT_EQ(normalised(up + "../vote"), "error 64");
}

TEST_F(FileNames, TheCurrentDirectoryIsUsedAsItIs) {
  // Lower case, a forbidden character, a second dot and a long part: all kept.
  const std::string own = "low+er.case.directory-name";
  fs::create_directory(own);
  fs::current_path(own);
  EXPECT_EQ(normalised("vote"), cwd + "/" + own + "/VOTE");
}

TEST_F(FileNames, TheLengthLimitCountsOnlyThePartBuiltFromTheName) {
  // Each "abcdefgh.abc/" builds "/ABCDEFGH.ABC", 13 characters.
  std::string nine_parts;
  for (int i = 0; i < 9; ++i) nine_parts += "abcdefgh.abc/";
  EXPECT_NE(normalised(nine_parts + "abcdefgh.ab"), "error 64");   // 129 characters
  EXPECT_EQ(normalised(nine_parts + "abcdefgh.abc"), "error 64");  // 130
  EXPECT_EQ(normalised("/" + nine_parts + "abcdefgh.abc"), "error 64");
  // Characters dropped by the 8.3 form do not count.
  EXPECT_NE(normalised(nine_parts + "abcdefg.abxxxxxxxxxxxxxxxxx"), "error 64");

  // A deep current directory does not make names invalid.
  for (int i = 0; i < 6; ++i) {
    fs::create_directory(std::string(60, 'd'));
    fs::current_path(std::string(60, 'd'));
  }
  EXPECT_EQ(normalised("vote.u12"), fs::current_path().string() + "/VOTE.U12");
}

// The system's calls take a relative name from the current directory, so a
// directory deeper than the system's path limit works as well as any other.
TEST_F(FileNames, RelativeNamesAreOpenedFromTheCurrentDirectory) {
  fs::create_directories("a/b");
  fs::current_path("a/b");
  struct Case {
    std::string name, from_here;
  } cases[] = {
      {"vote.u7", "VOTE.U7"},     {"sub/../vote", "VOTE"},    {"../vote", "../VOTE"},
      {"../../x/y", "../../X/Y"}, {"../..", "../.."},         {"vote/..", "."},
      {"c:vote", "VOTE"},         {"/tmp/vote", "/TMP/VOTE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalise_file_name(c.name).from_here, c.from_here) << c.name;
  EXPECT_EQ(normalise_file_name("../../x").full, cwd + "/X");
}

TEST_F(FileNames, NoCurrentDirectoryRaises68ForRelativeNamesOnly) {
  platform::FileOps ops = platform::real_file_ops;
  ops.current_directory = [](std::string&) { return false; };
  platform::set_file_ops(&ops);
  EXPECT_EQ(normalised("vote"), "error 68");
  EXPECT_EQ(normalised("c:vote"), "error 68");
  EXPECT_EQ(normalised("/vote"), "/VOTE");
  platform::set_file_ops(nullptr);
}

TEST(DeviceNames, FourLettersAndAColonInAnyCase) {
  struct Case {
    std::string name;
    bool device;
  } cases[] = {
      {"PIPE:", true},  {"pipe:x", true}, {"Com1:", true}, {"LPT3:", true},  {"KYBD:", true},
      {"SCRN:", true},  {"CONS:", true},  {"COM2:", true}, {"LPT4:", false}, {"PIPE", false},
      {"PIPEX", false}, {"VOTE:", false}, {"COM:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_device_name(c.name), c.device) << c.name;
}

}  // namespace
}  // namespace tallygen
