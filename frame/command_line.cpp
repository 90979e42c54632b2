#include "frame/command_line.h"

#include <string>
#include <string_view>
#include <vector>

#include "frame/help.h"
#include "platform/process.h"

namespace tallygen::frame {
namespace {

// Each long option of the command line: a command's, a flag's or an answer's.
struct Option {
  std::string_view name;
  std::string_view value_name;
  const Command* command = nullptr;
  const Flag* flag = nullptr;
  Answer answer = Answer::none;
};

std::vector<Option> options_of(const Program& program) {
  std::vector<Option> options;
  for (const Command& command : program.commands)
    if (!command.option.empty()) options.push_back({command.option, command.value_name, &command});
  for (const Flag& flag : program.flags) options.push_back({flag.option, {}, nullptr, &flag});
  for (const RunnerOption& option : runner_options)
    options.push_back({option.name, {}, nullptr, nullptr, option.answer});
  return options;
}

struct Scan {
  std::vector<Option> options;
  Reading& reading;
  Answer answer = Answer::none;
  std::string complaint{};  // why an option is refused, as getopt_long says it
};

// The option a name means: itself, or the one option it is a prefix of, as
// with getopt_long ("--he" is --help); else why not.
const Option* option_named(Scan& scan, std::string_view argument, std::string_view name) {
  std::vector<const Option*> found;
  for (const Option& option : scan.options) {
    if (option.name == name) return &option;
    if (!name.empty() && option.name.starts_with(name)) found.push_back(&option);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    scan.complaint = "unrecognized option '" + std::string(argument) + "'";
  } else {
    scan.complaint = "option '" + std::string(argument) + "' is ambiguous; possibilities:";
    for (const Option* option : found) scan.complaint += " '--" + std::string(option->name) + "'";
  }
  return nullptr;
}

bool take(Scan& scan, const Option& option, std::string_view value) {
  if (option.answer != Answer::none) {
    scan.answer = option.answer;
  } else if (option.flag) {
    scan.reading.settings.*option.flag->setting = true;
  } else if (scan.reading.command && scan.reading.command != option.command) {
    scan.complaint = "option '--" + std::string(option.name) + "' cannot be given with '--" +
                     std::string(scan.reading.command->option) + "'";
    return false;
  } else {
    scan.reading.command = option.command;
    scan.reading.settings.value = value;
  }
  return true;
}

// A long option, with its value after '=' or as the next argument; false
// when it is refused or answered, which ends the reading.
bool read_long_option(Scan& scan, int argc, char** argv, int& i) {
  const std::string_view argument = argv[i];
  const std::string_view name_and_value = argument.substr(2);
  const std::size_t equals = name_and_value.find('=');
  const Option* option = option_named(scan, argument, name_and_value.substr(0, equals));
  if (option == nullptr) return false;
  const std::string option_text = "option '--" + std::string(option->name) + "'";
  std::string_view value;
  if (option->value_name.empty()) {
    if (equals != std::string_view::npos) {
      scan.complaint = option_text + " doesn't allow an argument";
      return false;
    }
  } else if (equals != std::string_view::npos) {
    value = name_and_value.substr(equals + 1);
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    scan.complaint = option_text + " requires an argument";
    return false;
  }
  return take(scan, *option, value) && scan.answer == Answer::none;
}

// Options are read in order: an answer or a refusal ends the reading where
// it stands, among the other arguments, but not after "--", and with
// POSIXLY_CORRECT set not after the first other argument (as getopt_long
// reads them). A lone "-" is an ordinary argument. No short option exists, so
// "-h" is refused by its first letter.
void scan_command_line(Scan& scan, int argc, char** argv) {
  const bool options_first = platform::environment("POSIXLY_CORRECT") != nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") return;
    if (argument.size() < 2 || argument[0] != '-') {
      if (options_first) return;
      continue;
    }
    if (argument[1] != '-') {
      scan.complaint = "invalid option -- '" + std::string(1, argument[1]) + "'";
      return;
    }
    if (!read_long_option(scan, argc, argv, i)) return;
  }
}

int refuse(const std::string& complaint) {
  platform::write_stderr("tallygen: " + complaint +
                         "\nTry 'tallygen --help' for more information.\n");
  return usage_error_status;
}

}  // namespace

std::optional<int> read_command_line(int argc, char** argv, const Program& program,
                                     Reading& reading) {
  reading = {};
  Scan scan{options_of(program), reading};
  scan_command_line(scan, argc, argv);
  if (scan.answer == Answer::help) return answer_help(program);
  if (scan.answer == Answer::version) return answer_version();
  if (!scan.complaint.empty()) return refuse(scan.complaint);
  if (reading.command == nullptr) reading.command = &program.commands.front();
  return std::nullopt;
}

}  // namespace tallygen::frame
