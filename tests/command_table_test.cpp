// The command table as the command line reads it: which command a run does,
// with what, and what --help makes of the table, for a small program of its
// own (a dialogue, two commands, two flags).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/command_line.h"
#include "frame/help.h"
#include "support/captured.h"

namespace tallygen {
namespace {

using frame::Command;
using frame::Settings;
using frame::Way;

int no_status(const Settings&) { return 0; }

// The tests refer to these entries by index, so their order matters. The first has no name: it is
// the command expected when no option names one.
constexpr Command commands[] = {
    {"", "", "", Way::dialogue, no_status},
    {"list", "", "list them", Way::report, no_status},
    {"show", "ID", "show one\nof them", Way::report, no_status},
};
// The names are picked for their prefixes: "--no" fits a single option, while "--ver" fits both
// "--verbose" and the runner's own "--version" and so must be refused.
constexpr frame::Flag flags[] = {
    {"verbose", "say more", &Settings::verbose},
    {"no-replace", "keep what is there", &Settings::no_replace},
};
constexpr frame::Program program{"Does things.\n", commands, flags, "Examples.\n"};

struct Outcome {
  // Empty when the line was accepted and the command may go on; otherwise the status to end with.
  std::optional<int> status;
  frame::Reading reading;
  std::string error_output;
};

Outcome read(std::vector<std::string> arguments) {
  // The program's name must go in before any pointer is taken, since inserting moves the strings.
  arguments.insert(arguments.begin(), "tallygen");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // As for main, a null pointer ends argv but is not counted: {"--show=7", "--no"} gives a count
  // of 3 and four pointers.
  argv.push_back(nullptr);
  Outcome outcome;
  // Descriptor 2 is standard error, where complaints are expected.
  outcome.error_output = test::captured(2, [&] {
    outcome.status = frame::read_command_line(static_cast<int>(arguments.size()), argv.data(),
                                              program, outcome.reading);
  });
  return outcome;
}

TEST(CommandTable, TheCommandLineNamesACommandItsValueAndItsFlags) {
  struct Case {
    std::vector<std::string> arguments;
    // Compared by address, so the reading must point into the table itself, not at an equal copy.
    const Command* command;
    std::string value{};
    bool verbose = false;
    bool no_replace = false;
  } cases[] = {
      {{}, &commands[0]},
      {{"7"}, &commands[0]},
      {{"--no-replace"}, &commands[0], "", false, true},
      {{"--list"}, &commands[1]},
      {{"--li", "--verbose"}, &commands[1], "", true},
      {{"--show", "7"}, &commands[2], "7"},
      {{"--show=7", "--no"}, &commands[2], "7", false, true},
      {{"--show", "--list"},
       &commands[2],
       "--list"},  // the value is the next argument, whatever it is
      {{"--show="}, &commands[2], ""},
      {{"--list", "--list"}, &commands[1]},
      {{"--verbose", "--", "--list"}, &commands[0], "", true},
  };
  for (const Case& c : cases) {
    const Outcome outcome = read(c.arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(outcome.status, std::nullopt);
    EXPECT_EQ(outcome.error_output, "");
    EXPECT_EQ(outcome.reading.command, c.command);
    EXPECT_EQ(outcome.reading.settings.value, c.value);
    EXPECT_EQ(outcome.reading.settings.verbose, c.verbose);
    EXPECT_EQ(outcome.reading.settings.no_replace, c.no_replace);
  }
}

// A refused line must give the usage status and exactly one complaint, followed by the hint to try
// --help.
TEST(CommandTable, RefusedAsGetoptLongRefuses) {
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;
  } cases[] = {
      {{"--ver"}, "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"--show"}, "option '--show' requires an argument"},
      {{"--list=all"}, "option '--list' doesn't allow an argument"},
      {{"--verbose=1"}, "option '--verbose' doesn't allow an argument"},
      {{"--list", "--show", "7"}, "option '--show' cannot be given with '--list'"},
      {{"--lost"}, "unrecognized option '--lost'"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = read(c.arguments);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(outcome.status, frame::usage_error_status);
    EXPECT_EQ(outcome.error_output,
              "tallygen: " + c.complaint + "\nTry 'tallygen --help' for more information.\n");
  }
}

// Every option of the table, its lines in one column, then the runner's own.
TEST(CommandTable, HelpListsEachOptionOfTheTable) {
  const std::string help = test::captured(1, [] { EXPECT_EQ(frame::answer_help(program), 0); });
  // The longest option, "--no-replace", sets the column: 6 spaces, 12 characters and 2 spaces put
  // each description at offset 20, as well as the second line of "--show". The nameless command
  // gets no line.
  const std::string options =
      "Usage: tallygen [OPTION]...\n"
      "Does things.\n"
      "\n"
      "      --list        list them\n"
      "      --show ID     show one\n"
      "                    of them\n"
      "      --verbose     say more\n"
      "      --no-replace  keep what is there\n"
      "      --help        display this help and exit\n"
      "      --version     output version information and exit\n"
      "\n"
      "Examples.\n"
      "\n"
      "Report bugs to: ";
  // Only the beginning is compared, which leaves open the address that follows "Report bugs to: ".
  EXPECT_EQ(help.substr(0, options.size()), options);
}

}  // namespace
}  // namespace tallygen
