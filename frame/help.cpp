/*
 * Builds the --help and --version answers and hands each to platform::write_answer, whose result
 * is the exit status. The help text is made in two passes: entries_of gathers every option as a
 * heading with its lines, then help_text measures the widest heading before put_entry lays out any
 * entry, since all share one column.
 */
#include "frame/help.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace tallygen::frame {
namespace {

// The macros are joined to the text around them at compile time, so each must be a string literal.
constexpr char where_to_report[] = "Report bugs to: " TALLYGEN_BUG_ADDRESS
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

// One option of the help: "--name VALUE" and its lines.
struct Entry {
  std::string heading;
  // Only a view: the help text it points to must outlive the entry.
  std::string_view lines;
};

// The option's lines, the first after its heading and the rest below it, all
// starting in one column.
void put_entry(std::string& text, const Entry& entry, std::size_t column) {
  std::string_view lines = entry.lines;
  std::string lead = "      " + entry.heading;
  while (!lines.empty()) {
    const std::size_t end = std::min(lines.find('\n'), lines.size());
    // Pads the heading, or the emptied lead of a later line, with spaces; a column smaller than
    // the lead would cut the heading short.
    lead.resize(column, ' ');
    text += lead;
    text += lines.substr(0, end);
    text += '\n';
    // The last line may lack a line feed; end is then the size, and end + 1 would step past the
    // view.
    lines.remove_prefix(std::min(end + 1, lines.size()));
    lead.clear();
  }
}

std::string heading(std::string_view option, std::string_view value_name = {}) {
  std::string text = "--";
  text += option;
  if (!value_name.empty()) (text += ' ') += value_name;
  return text;
}

std::vector<Entry> entries_of(const Program& program) {
  std::vector<Entry> entries;
  // A command without an option name has nothing to type, so it gets no entry.
  for (const Command& command : program.commands)
    if (!command.option.empty())
      entries.push_back({heading(command.option, command.value_name), command.help});
  for (const Flag& flag : program.flags) entries.push_back({heading(flag.option), flag.help});
  for (const RunnerOption& option : runner_options)
    entries.push_back({heading(option.name), option.help});
  return entries;
}

std::string help_text(const Program& program) {
  const std::vector<Entry> entries = entries_of(program);
  std::size_t widest = 0;
  for (const Entry& entry : entries) widest = std::max(widest, entry.heading.size());
  std::string text = "Usage: tallygen [OPTION]...\n";
  text += program.summary;
  text += '\n';
  // Six spaces of indent and two of gap: if --version is widest at 9, lines start at column 17 and
  // --help gets five spaces after it.
  for (const Entry& entry : entries) put_entry(text, entry, 6 + widest + 2);
  text += '\n';
  text += program.after_options;
  text += '\n';
  text += where_to_report;
  return text;
}

}  // namespace

int answer_help(const Program& program) { return platform::write_answer(help_text(program)); }

int answer_version() { return platform::write_answer(version_text); }

}  // namespace tallygen::frame
