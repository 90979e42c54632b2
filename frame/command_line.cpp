#include "frame/command_line.h"

#include <string>
#include <string_view>

#include "platform/process.h"

namespace tallygen::frame {
namespace {

constexpr char help_text[] =
    "Usage: tallygen [OPTION]...\n"
    "Create one vote subject: ask for a topic, the number of answers, the\n"
    "question lines, the answers and a vote file identifier, then write\n"
    "VOTE.U<id>, VOTE.S<id> and VOTE.P<id> and append a line to VOTE in the\n"
    "current directory.\n"
    "\n"
    "      --repair   finish or discard what an interrupted run left in the\n"
    "                 current directory, then exit\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Arguments that do not begin with '-' are ignored, and so is everything\n"
    "after '--'.\n"
    "\n"
    "With standard input redirected, each answer ends with a carriage return:\n"
    "  printf 'Best pizza\\r1\\rWhich pizza\\r\\rCheese\\r7\\r' | tallygen\n"
    "\n"
    "Exit status: 0 when the subject was written; the error's number after a\n"
    "run-time error (62: input past end of file); 130 after Ctrl-C; 128+n after\n"
    "signal n; 1 after a start-up failure, or when the answer to --help or\n"
    "--version cannot be written; 2 after a bad option.\n"
    "\n"
    "Report bugs to: " TALLYGEN_BUG_ADDRESS
    "\n"
    "tallygen home page: <" TALLYGEN_HOME_PAGE ">\n";

constexpr char version_text[] =
    "tallygen " TALLYGEN_VERSION
    "\n"
    "Copyright (C) 2026 the tallygen developers\n"
    "License MIT: the MIT License <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n"
    "\n"
    "Written by the tallygen developers.\n";

enum class Request { run, repair, help, version, refused };

struct Reading {
  Request request = Request::run;
  std::string complaint{};  // why an option is refused, as getopt_long says it
};

// A long option may be shortened to any prefix, as with getopt_long: "--he"
// is --help. The options differ in their first letter, so no prefix is
// ambiguous.
struct LongOption {
  const char* name;
  Request request;
};
constexpr LongOption long_options[] = {
    {"help", Request::help}, {"version", Request::version}, {"repair", Request::repair}};

const LongOption* long_option_named(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const LongOption& option : long_options)
    if (std::string_view(option.name).starts_with(name)) return &option;
  return nullptr;
}

Reading read_long_option(std::string_view argument) {
  const std::string_view name_and_value = argument.substr(2);
  const std::size_t equals = name_and_value.find('=');
  const LongOption* option = long_option_named(name_and_value.substr(0, equals));
  if (option == nullptr)
    return {Request::refused, "unrecognized option '" + std::string(argument) + "'"};
  if (equals != std::string_view::npos)
    return {Request::refused,
            "option '--" + std::string(option->name) + "' doesn't allow an argument"};
  return {option->request};
}

// Options are read in order and the first one decides; wherever it stands
// among the other arguments, but not after "--", and with POSIXLY_CORRECT set
// not after the first other argument (as getopt_long reads them). A lone "-"
// is an ordinary argument. No short option exists, so "-h" is refused by its
// first letter.
Reading read_command_line(int argc, char** argv) {
  const bool options_first = platform::environment("POSIXLY_CORRECT") != nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-') {
      if (options_first) break;
      continue;
    }
    if (argument[1] == '-') return read_long_option(argument);
    return {Request::refused, "invalid option -- '" + std::string(1, argument[1]) + "'"};
  }
  return {};
}

// Standard output that takes no answer (a full disk, /dev/full, a closed
// handle) is a failure.
int answer(std::string_view text) {
  const int failure = platform::write_stdout_checked(text);
  if (failure == 0) return 0;
  platform::write_stderr(std::string("tallygen: write error: ") + platform::error_text(failure) +
                         "\n");
  return 1;
}

int refuse(const std::string& complaint) {
  platform::write_stderr("tallygen: " + complaint +
                         "\nTry 'tallygen --help' for more information.\n");
  return usage_error_status;
}

}  // namespace

std::optional<int> answer_command_line(int argc, char** argv, Command& command) {
  const Reading reading = read_command_line(argc, argv);
  command = reading.request == Request::repair ? Command::repair : Command::dialogue;
  switch (reading.request) {
    case Request::help: return answer(help_text);
    case Request::version: return answer(version_text);
    case Request::refused: return refuse(reading.complaint);
    case Request::run:
    case Request::repair: break;
  }
  return std::nullopt;
}

}  // namespace tallygen::frame
