#include "app/vote_directory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "console/number/numeric_value.h"
#include "files/file_names.h"
#include "files/reading.h"
#include "files/step_record.h"
#include "files/step_recovery.h"

namespace tallygen::app {
namespace {

using platform::FileFailure;

constexpr char list_name[] = "VOTE";
constexpr char end_of_text = 0x1A;

// A file's lines as a reader of the voting program's text takes them.
struct TextLines {
  std::vector<std::string_view> lines;  // without their CR LF
  bool torn = false;                    // the last one has no CR LF
  std::size_t padding = 0;              // NUL bytes at the very end
  int end_mark_line = 0;                // the first line holding a 0x1A (0: none)
  int nul_line = 0;                     // the first line holding a NUL byte
};

// 1. NUL bytes at the very end are no text: a power cut's zeros.
// 2. One 0x1A right at the end of the text marks its end, as DOS text may.
// 3. The rest is lines ended by CR LF; what follows the last CR LF is a torn line.
TextLines split_lines(std::string_view bytes) {
  TextLines text;
  const std::size_t last = bytes.find_last_not_of('\0');
  const std::size_t length = last == std::string_view::npos ? 0 : last + 1;
  text.padding = bytes.size() - length;
  bytes = bytes.substr(0, length);
  if (bytes.ends_with(end_of_text)) bytes.remove_suffix(1);
  while (!bytes.empty()) {
    const std::size_t end = bytes.find("\r\n");
    text.lines.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) {
      text.torn = true;
      break;
    }
    bytes.remove_prefix(end + 2);
  }
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    if (!text.end_mark_line && text.lines[i].find(end_of_text) != std::string_view::npos)
      text.end_mark_line = number;
    if (!text.nul_line && text.lines[i].find('\0') != std::string_view::npos)
      text.nul_line = number;
  }
  return text;
}

std::string place(std::string_view file, int line) {
  return std::string(file) + ":" + std::to_string(line);
}

// A line's text in double quotes, bytes that do not print as \xNN.
std::string quoted(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 15]);
    }
  }
  return out + "\"";
}

// What the text's form says of its line `number`.
void find_on_line(std::string_view file, const TextLines& text, int number,
                  std::vector<Finding>& findings) {
  if (text.end_mark_line == number)
    findings.push_back(
        {place(file, number), "an end-of-text byte 0x1A before the end of the file", "eof"});
  if (text.nul_line == number)
    findings.push_back({place(file, number), "the line holds NUL bytes", "nul"});
  if (text.torn && number == static_cast<int>(text.lines.size()))
    findings.push_back({place(file, number), "the line has no CR LF at its end", "torn"});
}

// NUL bytes at the end: only the list's are --repair's to remove.
void find_padding(std::string_view file, const TextLines& text, std::vector<Finding>& findings) {
  if (!text.padding) return;
  const int last = static_cast<int>(text.lines.size());
  findings.push_back({place(file, text.torn ? last : last + 1),
                      "the file ends in " + counted(static_cast<long>(text.padding), "NUL byte") +
                          (file == list_name ? " (tallygen --repair removes them)" : ""),
                      "padding"});
}

void find_in_text(std::string_view file, const TextLines& text, std::vector<Finding>& findings) {
  for (int number = 1; number <= static_cast<int>(text.lines.size()); ++number)
    find_on_line(file, text, number, findings);
  find_padding(file, text, findings);
}

// A number as the number text writes it, followed by blanks: blanks, a sign,
// digits with at most one point, an exponent "E" or "D" with its sign and
// digits, blanks. Its size is kept below 10^39 (above any single), so that
// reading it can never overflow.
bool written_as_number(std::string_view text) {
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return text.substr(from, at - from);
  };
  skip_blanks();
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  std::string_view whole = digits();
  std::string_view fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = digits();
  }
  if (whole.empty() && fraction.empty()) return false;
  long exponent = 0;
  if (at < text.size() &&
      (text[at] == 'E' || text[at] == 'D' || text[at] == 'e' || text[at] == 'd')) {
    ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    const std::string_view power = digits();
    if (power.empty() || power.size() > 4) return false;
    exponent = std::stol(std::string(power)) * (negative ? -1 : 1);
  }
  skip_blanks();
  if (at != text.size()) return false;
  const std::size_t zeros = whole.find_first_not_of('0');
  const long places = zeros == std::string_view::npos ? 0 : static_cast<long>(whole.size() - zeros);
  return places + exponent <= 39;
}

std::optional<double> read_number(std::string_view line) {
  if (!written_as_number(line)) return std::nullopt;
  return console::number::numeric_value(line);
}

// The files of one subject, named as a run names them.
struct FileNames {
  std::string u, s, p;  // from the current directory
};

std::optional<FileNames> files_of(std::string_view identifier, std::string& here) {
  const std::string id(identifier);
  auto u = files::valid_file_name("VOTE.U" + id, here);
  auto s = files::valid_file_name("VOTE.S" + id, here);
  auto p = files::valid_file_name("VOTE.P" + id, here);
  if (!u || !s || !p) return std::nullopt;
  return FileNames{u->from_here, s->from_here, p->from_here};
}

// The reading of one listed subject: its findings go to `findings`, the
// first one's kind is its state.
struct SubjectReading {
  Subject& subject;
  std::string listed;  // "VOTE:3"
  std::vector<Finding>& findings;

  void find(std::string where, std::string message, std::string_view kind) {
    if (subject.state == "ok") subject.state = kind;
    findings.push_back({std::move(where), std::move(message), kind});
  }

  // A file the subject cannot do without: its finding, and the reason
  // --show gives for not showing it.
  void cannot_read(const std::string& name, std::string_view kind) {
    const std::string what = kind == "unreadable" ? "cannot be read" : "is " + std::string(kind);
    const std::string message = "[" + subject.identifier + "] is listed but " + name + " " + what;
    if (subject.files.unreadable.empty()) subject.files.unreadable = listed + ": " + message;
    find(listed, message, kind);
  }

  // The file's bytes; false, with a finding, when it cannot be read, or is
  // missing or empty where it must not be.
  enum class Need : unsigned char { nothing, being_there, bytes };
  bool read(const std::string& name, std::string& bytes, Need need) {
    const FileFailure failure = files::read_whole_file(name, bytes);
    if (failure == FileFailure::file_missing) {
      if (need != Need::nothing) cannot_read(name, "missing");
    } else if (failure != FileFailure::none) {
      cannot_read(name, "unreadable");
    } else if (bytes.empty() && need == Need::bytes) {
      cannot_read(name, "empty");
    } else {
      return true;
    }
    return false;
  }

  void lines_of_text(const std::string& name, const TextLines& text) {
    std::vector<Finding> found;
    find_in_text(name, text, found);
    for (Finding& finding : found) find(finding.place, finding.message, finding.kind);
  }

  // P: its two counts, its question lines and its answers.
  void question(const std::string& name, const TextLines& text) {
    std::optional<double> counts[2];
    for (int i = 0; i < 2 && i < static_cast<int>(text.lines.size()); ++i) {
      counts[i] = read_number(text.lines[i]);
      if (!counts[i])
        find(place(name, i + 1), quoted(text.lines[i]) + " is not a number", "number");
    }
    const long have = static_cast<long>(text.lines.size());
    if (have < 2) {
      find(name, counted(have, "line") + ", but its two counts need 2", "lines");
      return;
    }
    if (!counts[0] || !counts[1]) return;
    const long questions = passes_up_to(*counts[0]);
    const long answers = passes_up_to(*counts[1]);
    if (have != 2 + questions + answers)
      find(name,
           counted(have, "line") + ", but its counts (" + counted(questions, "question line") +
               ", " + counted(answers, "answer") + ") make " +
               std::to_string(2 + questions + answers),
           "lines");
    // Only the lines there are: counts far beyond them must not fill memory.
    subject.files.answer_count = answers;
    for (long i = 2; i < have && i < 2 + questions; ++i)
      subject.files.question_lines.emplace_back(text.lines[i]);
    for (long i = 2 + questions; i < have && i < 2 + questions + answers; ++i)
      subject.files.answers.emplace_back(text.lines[i]);
  }

  // S: one count per answer.
  void counts(const std::string& name, const TextLines& text, const std::string& p_name) {
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
      subject.files.counts.push_back(read_count(text.lines[i]));
      if (!subject.files.counts.back())
        find(place(name, static_cast<int>(i + 1)), quoted(text.lines[i]) + " is not a count",
             "count");
    }
    const long have = static_cast<long>(text.lines.size());
    const long answers = subject.files.answer_count;
    if (have != answers)
      find(name,
           counted(have, "count") + " for the " + counted(answers, "answer") + " of " + p_name,
           "answers");
  }

  // S may be empty only where P has no answers: a run writes it so.
  void read_files(const FileNames& names) {
    std::string s_bytes, p_bytes, u_bytes;
    const bool s_read = read(names.s, s_bytes, Need::being_there);
    const bool p_read = read(names.p, p_bytes, Need::bytes);
    if (read(names.u, u_bytes, Need::nothing)) {
      const TextLines voters = split_lines(u_bytes);
      lines_of_text(names.u, voters);
      subject.files.voters = static_cast<long>(voters.lines.size());
    }
    if (!s_read || !p_read) return;
    const TextLines p_text = split_lines(p_bytes);
    lines_of_text(names.p, p_text);
    question(names.p, p_text);
    if (s_bytes.empty() && !subject.files.answers.empty()) {
      cannot_read(names.s, "empty");
      return;
    }
    subject.files.read = true;
    const TextLines s_text = split_lines(s_bytes);
    lines_of_text(names.s, s_text);
    counts(names.s, s_text, names.p);
  }
};

// "[" identifier "] - " topic; nothing for a line of another form.
std::optional<Subject> subject_line(std::string_view line) {
  constexpr std::string_view between = "] - ";
  const std::size_t end = line.find(between);
  if (!line.starts_with('[') || end == std::string_view::npos) return std::nullopt;
  Subject subject;
  subject.identifier = line.substr(1, end - 1);
  subject.topic = line.substr(end + between.size());
  return subject;
}

// The name in the directory that a subject file of some identifier has:
// "VOTE.", a U, S or P, and at most two more characters.
bool named_as_subject_file(std::string_view name) {
  return name.size() >= 6 && name.size() <= 8 && name.starts_with("VOTE.") &&
         std::string_view("USP").find(name[5]) != std::string_view::npos;
}

struct DirectoryReading {
  VoteDirectory directory;
  std::string here;
  std::vector<std::string> listed_files;                // the files of every listed subject
  std::map<std::string, std::size_t> first_with_files;  // S's name -> the subject's index

  void list_line(const TextLines& text, std::size_t index) {
    const int number = static_cast<int>(index + 1);
    const std::string where = place(list_name, number);
    std::optional<Subject> subject = subject_line(text.lines[index]);
    const std::size_t first = directory.findings.size();
    find_on_line(list_name, text, number, directory.findings);
    if (!subject) {
      directory.findings.push_back({where, "the line is not of the form [ID] - TOPIC", "form"});
      return;
    }
    subject->line = number;
    if (directory.findings.size() > first) subject->state = directory.findings[first].kind;
    read_subject(*subject, where);
    directory.subjects.push_back(std::move(*subject));
  }

  void read_subject(Subject& subject, const std::string& where) {
    SubjectReading reading{subject, where, directory.findings};
    const std::optional<FileNames> names = files_of(subject.identifier, here);
    if (!names) {
      const std::string message =
          "[" + subject.identifier + "] names no file: its identifier breaks the file name rules";
      subject.files.unreadable = where + ": " + message;
      reading.find(where, message, "name");
      return;
    }
    const auto [first, fresh] = first_with_files.emplace(names->s, directory.subjects.size());
    if (!fresh) {
      const Subject& earlier = directory.subjects[first->second];
      subject.files = earlier.files;
      reading.find(where,
                   "[" + subject.identifier + "] is listed twice: line " +
                       std::to_string(earlier.line) + " names the same files",
                   "twice");
      return;
    }
    listed_files.insert(listed_files.end(), {names->u, names->s, names->p});
    reading.read_files(*names);
  }

  void list(const TextLines& text) {
    for (std::size_t i = 0; i < text.lines.size(); ++i) list_line(text, i);
    find_padding(list_name, text, directory.findings);
  }

  // Subject files no line lists, then what an unfinished step left.
  void leftovers(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (named_as_subject_file(name) &&
          std::find(listed_files.begin(), listed_files.end(), name) == listed_files.end())
        directory.findings.push_back({name, "no line of VOTE lists it", "orphan"});
    if (std::find(names.begin(), names.end(), files::step_record_name) != names.end())
      directory.findings.push_back(
          {files::step_record_name,
           "the record of an unfinished step (tallygen --repair finishes or discards it)", "step"});
    std::vector<std::string> temporary = files::leftovers_among(names);
    std::sort(temporary.begin(), temporary.end());
    for (const std::string& name : temporary)
      directory.findings.push_back(
          {name, "a temporary file of an unfinished step (tallygen --repair removes it)", "step"});
  }
};

}  // namespace

std::string whole_number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string counted(double count, std::string_view thing) {
  return whole_number(count) + " " + std::string(thing) + (count == 1 ? "" : "s");
}

long passes_up_to(double limit) {
  constexpr double most_passes = 16777216;  // a single counter stops growing at 2^24
  return limit >= 1 ? static_cast<long>(std::floor(std::min(limit, most_passes))) : 0;
}

std::optional<double> read_count(std::string_view line) {
  const std::optional<double> value = read_number(line);
  if (!value || *value < 0 || *value != std::floor(*value)) return std::nullopt;
  return *value + 0.0;  // -0 counts as 0
}

VoteDirectory read_vote_directory() {
  const files::SharedDirectoryLock lock;
  DirectoryReading reading;
  std::string bytes;
  const FileFailure failure = files::read_whole_file(list_name, bytes);
  if (failure == FileFailure::none) {
    reading.list(split_lines(bytes));
  } else if (failure != FileFailure::file_missing) {
    reading.directory.findings.push_back({list_name, "cannot be read", "unreadable"});
    reading.directory.unreadable_list = "VOTE: cannot be read";
  }
  reading.leftovers(files::names_here());
  return std::move(reading.directory);
}

}  // namespace tallygen::app
