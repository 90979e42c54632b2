// What a run can do: the commands the program's table lists, each with its
// option and help, and the settings the command line gives them.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace tallygen::frame {

// What the command line says besides the command.
struct Settings {
  std::string value;  // the command option's value (--show 7)
  bool verbose = false;
  bool no_replace = false;
};

// How the runner runs a command: the dialogue on the console, with the end
// list, the break path and the key wait; or a report, lines on standard
// output, a run-time error's message on standard error.
enum class Way { dialogue, report };

struct Command {
  std::string_view option;      // without "--"; empty for the run without one
  std::string_view value_name;  // "ID" when the option takes a value
  std::string_view help;        // the lines of --help, joined by '\n'
  Way way;
  int (*run)(const Settings&);  // gives the exit status
};

// An option that changes how a command runs.
struct Flag {
  std::string_view option;
  std::string_view help;
  bool Settings::*setting;
};

// The program as the command line and --help show it: what it does, the
// command it runs without an option first, then the other commands and the
// flags; --help and --version are the runner's own.
struct Program {
  std::string_view summary;  // what it does, after the usage line
  std::span<const Command> commands;
  std::span<const Flag> flags;
  std::string_view after_options;  // examples and exit statuses, at the end
};

}  // namespace tallygen::frame
