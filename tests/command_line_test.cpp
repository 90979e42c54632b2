// The command line as a user meets it: what --help, --version and a refused
// option write and where, the exit status, and whether the dialogue ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/layers.h"
#include "support/run_program.h"
#include "support/typical_run.h"

namespace tallygen {
namespace {

using test::hex;
using test::run_program;
using test::TempDir;

// Every run gets the typical replies, so a dialogue that starts runs to its
// end and writes its files, and NO87, echoed only when the dialogue starts.
struct CommandLineRun {
  TempDir dir;
  test::RunResult result;
  explicit CommandLineRun(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment = {},
                          const std::string& output_file = "",
                          const std::vector<int>& closed_descriptors = {}) {
    std::vector<std::string> variables = {"NO87=echoed"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    result = run_program({.input = test::input_lines(test::typical_replies),
                          .environment = variables,
                          .arguments = arguments,
                          .directory = dir.path,
                          .closed_descriptors = closed_descriptors,
                          .capture_error_output = true,
                          .output_file = output_file});
  }
  bool wrote_nothing() const { return std::filesystem::is_empty(dir.path); }
};

std::string shown(const std::vector<std::string>& arguments, bool posixly_correct = false) {
  std::string text = posixly_correct ? "POSIXLY_CORRECT=1 tallygen" : "tallygen";
  for (const std::string& argument : arguments) text += " '" + argument + "'";
  return text;
}

// A field of debian/control's source stanza, such as "Maintainer".
std::string control_field(const std::string& name) {
  std::ifstream control(std::string(TALLYGEN_SOURCE_DIR) + "/debian/control");
  for (std::string line; std::getline(control, line) && !line.empty();)
    if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
  return "";
}

// The help ends as GNU tools end theirs: where to report bugs (the address of
// the package's maintainer) and the home page, both those of debian/control.
TEST(CommandLine, HelpEndsWithWhereToReportBugsAndTheHomePage) {
  const std::string maintainer = control_field("Maintainer");
  const std::string address =
      maintainer.substr(maintainer.find('<') + 1, maintainer.find('>') - maintainer.find('<') - 1);
  ASSERT_NE(address.find('@'), std::string::npos) << "debian/control: Maintainer " << maintainer;
  ASSERT_NE(control_field("Homepage"), "") << "debian/control has no Homepage";
  const std::string ending =
      "\n"
      "Report bugs to: " +
      address + "\n" + "tallygen home page: <" + control_field("Homepage") + ">\n";
  const std::string help = CommandLineRun({"--help"}).result.output;
  ASSERT_GT(help.size(), ending.size());
  EXPECT_EQ(help.substr(help.size() - ending.size()), ending);
  EXPECT_EQ(help.find("\n\n\n"), std::string::npos) << "one empty line between paragraphs";
}

// The version, then the copyright and the licence of LICENSE, and who wrote
// it, as GNU tools give theirs.
TEST(CommandLine, VersionNamesTheProgramItsCopyrightAndItsLicence) {
  CommandLineRun run({"--version"});
  EXPECT_EQ(run.result.status, 0);
  const std::string& output = run.result.output;
  const std::size_t first_line_end = output.find('\n');
  EXPECT_TRUE(std::regex_match(output.substr(0, first_line_end),
                               std::regex("tallygen [0-9]+\\.[0-9]+\\.[0-9]+")))
      << output;
  EXPECT_EQ(output.substr(first_line_end + 1),
            "Copyright (C) 2026 the tallygen developers\n"
            "License MIT: the MIT License <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n"
            "\n"
            "Written by the tallygen developers.\n");
  EXPECT_EQ(run.result.error_output, "");
  EXPECT_TRUE(run.wrote_nothing());
}

TEST(CommandLine, OptionsAreAnsweredOrRefusedBeforeAnythingElse) {
  const std::string help = CommandLineRun({"--help"}).result.output;
  ASSERT_EQ(help.rfind("Usage: tallygen [OPTION]...\n", 0), 0u) << help;
  const std::string version = CommandLineRun({"--version"}).result.output;
  ASSERT_EQ(version.rfind("tallygen ", 0), 0u) << version;
  const std::string dialogue = "echoed\r\n" + test::typical_output;
  const std::string try_help = "Try 'tallygen --help' for more information.\n";

  enum Answer { runs_the_dialogue, shows_help, shows_version, repairs, refuses };
  struct Case {
    std::vector<std::string> arguments;
    Answer answer;
    std::string complaint{};       // the first line on standard error, when refused
    bool posixly_correct = false;  // POSIXLY_CORRECT set: options end at the first argument
  } cases[] = {
      {{}, runs_the_dialogue},
      {{"7"}, runs_the_dialogue},
      {{"-"}, runs_the_dialogue},
      {{"--"}, runs_the_dialogue},
      {{"--", "--help"}, runs_the_dialogue},
      {{"--", "-V", "--hlep"}, runs_the_dialogue},
      {{"--help"}, shows_help},
      {{"7", "--help"}, shows_help},
      {{"--he"}, shows_help},
      {{"--help", "--hlep"}, shows_help},
      {{"--help", "--version"}, shows_help},
      {{"x", "--version"}, shows_version},
      {{"--vers"}, shows_version},
      {{"--repair"}, repairs},  // nothing to put right: nothing said, nothing written
      {{"7", "--re"}, repairs},
      {{"--repair=now"}, refuses, "tallygen: option '--repair' doesn't allow an argument"},
      {{"--hlep"}, refuses, "tallygen: unrecognized option '--hlep'"},
      {{"--hlep", "--help"}, refuses, "tallygen: unrecognized option '--hlep'"},
      {{"x", "--frobnicate=1"}, refuses, "tallygen: unrecognized option '--frobnicate=1'"},
      {{"---"}, refuses, "tallygen: unrecognized option '---'"},
      {{"--help=all"}, refuses, "tallygen: option '--help' doesn't allow an argument"},
      {{"--vers=2"}, refuses, "tallygen: option '--version' doesn't allow an argument"},
      {{"-h"}, refuses, "tallygen: invalid option -- 'h'"},
      {{"-V"}, refuses, "tallygen: invalid option -- 'V'"},
      {{"-xyz", "--help"}, refuses, "tallygen: invalid option -- 'x'"},
      {{"7", "-", "-1"}, refuses, "tallygen: invalid option -- '1'"},
      // As getopt_long reads them then: the first argument that is no option
      // (a lone "-" too) ends the options.
      {{"7", "--help"}, runs_the_dialogue, "", true},
      {{"-", "--help"}, runs_the_dialogue, "", true},
      {{"7", "-V", "--hlep"}, runs_the_dialogue, "", true},
      {{"--", "--help"}, runs_the_dialogue, "", true},
      {{"--help", "7"}, shows_help, "", true},
      {{"--vers", "--hlep"}, shows_version, "", true},
      {{"--hlep", "7"}, refuses, "tallygen: unrecognized option '--hlep'", true},
      {{"-V", "7"}, refuses, "tallygen: invalid option -- 'V'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.arguments, c.posixly_correct));
    CommandLineRun run(c.arguments, c.posixly_correct
                                        ? std::vector<std::string>{"POSIXLY_CORRECT=1"}
                                        : std::vector<std::string>{});
    switch (c.answer) {
      case runs_the_dialogue:
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(hex(run.result.output), hex(dialogue));
        EXPECT_EQ(run.result.error_output, "");
        EXPECT_TRUE(run.dir.exists("VOTE.P7"));
        continue;
      case shows_help:
      case shows_version:
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.output, c.answer == shows_help ? help : version);
        EXPECT_EQ(run.result.error_output, "");
        break;
      case repairs:
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.output, "");
        EXPECT_EQ(run.result.error_output, "");
        break;
      case refuses:
        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.output, "");
        EXPECT_EQ(run.result.error_output, c.complaint + "\n" + try_help);
        break;
    }
    EXPECT_TRUE(run.wrote_nothing());
  }
}

// Standard output full, or closed (tallygen --help >&-): the answer cannot be
// written, which is a failure, as with the GNU tools.
TEST(CommandLine, AnAnswerThatCannotBeWrittenExitsOneWithTheReason) {
  struct Case {
    const char* output_file;
    std::vector<int> closed_descriptors;
    const char* reason;
  } cases[] = {
      {"/dev/full", {}, "No space left on device"},
      {"", {1}, "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(option) + (c.closed_descriptors.empty() ? " > /dev/full" : " >&-"));
      CommandLineRun run({option}, {}, c.output_file, c.closed_descriptors);
      EXPECT_EQ(run.result.status, 1);
      EXPECT_EQ(run.result.error_output, std::string("tallygen: write error: ") + c.reason + "\n");
      EXPECT_TRUE(run.wrote_nothing());
    }
  }
}

}  // namespace
}  // namespace tallygen
