/*
 * Turns the result of read_vote_directory into text for standard output and an exit status. Each
 * command reads the directory afresh, lays out its text in the files' own bytes, one byte to a
 * column, and only then passes it through shown, because a glyph may take several bytes in UTF-8
 * and would upset the padding. Listing and showing stop at a list that cannot be read; checking
 * reports it as one more finding. The whole answer is built in memory and written by a single
 * write_answer call, whose result feeds the exit status.
 */
#include "app/subject_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/vote_directory.h"
#include "platform/cp437.h"
#include "platform/process.h"

namespace tallygen::app {
namespace {

constexpr int standard_output = 1;
constexpr int redirected_width = 80;
constexpr int least_bar_columns = 10;
// A narrower terminal is laid out as if it had this many columns, so its rows may wrap.
constexpr int least_width = 40;

// How the files' bytes go to standard output: as they are where it is not a
// terminal; on a terminal as the screen shows them, as their code page 437
// glyphs in a UTF-8 locale, and never as raw control bytes.
enum class Shown { as_they_are, on_terminal, as_glyphs };

Shown shown_here() {
  if (!platform::is_terminal(standard_output)) return Shown::as_they_are;
  return platform::locale_is_utf8() ? Shown::as_glyphs : Shown::on_terminal;
}

std::string shown(std::string_view bytes, Shown how) {
  if (how == Shown::as_they_are) return std::string(bytes);
  std::string out;
  // The cast keeps bytes from 0x80 up positive where char is signed.
  for (const char c : bytes)
    platform::append_glyph(out, how == Shown::as_glyphs, static_cast<std::uint8_t>(c));
  return out;
}

// A total of 0 gives "0.0%" instead of a division by zero; 1 of 3 gives "33.3%".
std::string share(double count, double total) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", total > 0 ? count * 100 / total : 0.0);
  return text;
}

// Text already as wide as the column comes back uncut; the early return also keeps the unsigned
// subtraction from wrapping around.
std::string padded(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Lines of S that hold no valid count add 0.
double votes_of(const SubjectFiles& files) {
  double sum = 0;
  for (const std::optional<double>& count : files.counts) sum += count.value_or(0);
  return sum;
}

// A table of cells, each column as wide as its widest cell; the last
// column is not padded.
struct Table {
  std::vector<std::vector<std::string>> rows;
  // Needs one entry for each column, since the widths are sized from it and indexed by cell.
  std::vector<bool> right;  // which columns are numbers

  std::string text(Shown how) const {
    std::vector<std::size_t> widths(right.size(), 0);
    for (const auto& row : rows)
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    std::string out;
    for (const auto& row : rows) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) line += "  ";
        line += i + 1 == row.size() ? row[i] : padded(row[i], widths[i], right[i]);
      }
      out += shown(line, how) + "\n";
    }
    return out;
  }
};

// The first match wins when an identifier is listed twice. The pointer leads into `directory`, so
// it is good only while that object lives unchanged.
const Subject* find_listed(const VoteDirectory& directory, std::string_view identifier) {
  for (const Subject& subject : directory.subjects)
    if (subject.identifier == identifier) return &subject;
  return nullptr;
}

// An answer cut to `width` characters, its last one a '~' when cut.
std::string fitted(const std::string& answer, std::size_t width) {
  if (answer.size() <= width) return answer;
  // Needs a width of at least 1, which answer_columns gives whenever some answer is not empty.
  // "Pepperoni" at width 5 becomes "Pepp~".
  return answer.substr(0, width - 1) + "~";
}

struct AnswerColumns {
  std::size_t number = 0, answer = 0, count = 0;
  int bar = 0;
};

// With width 80, three answers and two-digit counts, fixed is 1 + 2 + 6 + 8 = 17 and room is 79 -
// 17 = 62. Answers then get at most 52 columns, so that ten stay for the bar; if the longest has
// 20, the bar takes the other 42.
AnswerColumns answer_columns(const SubjectFiles& files, const std::vector<std::string>& counts,
                             int width) {
  AnswerColumns columns;
  columns.number = std::to_string(files.answers.size()).size();
  for (const std::string& answer : files.answers)
    columns.answer = std::max(columns.answer, answer.size());
  for (const std::string& count : counts) columns.count = std::max(columns.count, count.size());
  // Number, answer, count, "100.0%" and the bar, two blanks apart, within
  // the width less one column (a terminal may wrap at its last one).
  const int fixed = static_cast<int>(columns.number + columns.count) + 6 + 4 * 2;
  const int room = std::max(width, least_width) - 1 - fixed;
  columns.answer =
      std::min(columns.answer, static_cast<std::size_t>(std::max(1, room - least_bar_columns)));
  columns.bar = std::max(least_bar_columns, room - static_cast<int>(columns.answer));
  return columns;
}

// An answer's count: nothing where S holds no count for it.
const std::optional<double>& count_of(const SubjectFiles& files, std::size_t answer) {
  // Static, so that the reference returned stays valid after the call.
  static const std::optional<double> none;
  return answer < files.counts.size() ? files.counts[answer] : none;
}

std::string answer_rows(const SubjectFiles& files, int width, Shown how) {
  std::vector<std::string> counts;
  double total = 0, largest = 0;
  // A first pass over all answers, because shares need the total, bars the largest count and
  // columns the widest text before any row can be built. An unknown count is written "-" to keep
  // it apart from a real 0.
  for (std::size_t i = 0; i < files.answers.size(); ++i) {
    const double count = count_of(files, i).value_or(0);
    counts.push_back(count_of(files, i) ? whole_number(count) : "-");
    total += count;
    largest = std::max(largest, count);
  }
  const AnswerColumns columns = answer_columns(files, counts, width);
  std::string out;
  for (std::size_t i = 0; i < files.answers.size(); ++i) {
    const bool known = count_of(files, i).has_value();
    const double count = count_of(files, i).value_or(0);
    std::string row = padded(std::to_string(i + 1), columns.number, true);
    row.append("  ").append(
        padded(fitted(files.answers[i], columns.answer), columns.answer, false));
    row.append("  ").append(padded(counts[i], columns.count, true));
    row.append("  ").append(padded(known ? share(count, total) : "-", 6, true));
    const std::string drawn = bar(count, largest, columns.bar, how == Shown::as_glyphs);
    if (drawn.empty()) row.erase(row.find_last_not_of(' ') + 1);
    out.append(shown(row, how));
    // Added after shown has run: the bar is already encoded, and its bytes must not be turned into
    // glyphs one by one.
    if (!drawn.empty()) out.append("  ").append(drawn);
    out.push_back('\n');
  }
  return out;
}

// A list that is there but cannot be read lists nothing: said on standard
// error, with status 1.
bool list_refused(const VoteDirectory& directory) {
  if (directory.unreadable_list.empty()) return false;
  platform::write_stderr("tallygen: " + directory.unreadable_list + "\n");
  return true;
}

}  // namespace

// A count of 3 with a largest of 8 over 10 columns fills 3.75 of them: four '#', or 30 eighths,
// which are three full blocks and U+2590 - 6 = U+258A for the other six. A small count can round
// to an empty bar: 1 of 100 over 10 columns draws no '#', but one eighth as a block.
std::string bar(double count, double largest, int columns, bool blocks) {
  if (largest <= 0 || count <= 0 || columns <= 0) return "";
  const double fill = std::min(count / largest, 1.0) * columns;
  if (!blocks) return std::string(static_cast<std::size_t>(std::llround(fill)), '#');
  const long long eighths = std::llround(fill * 8);
  std::string out;
  char encoded[4];
  for (long long i = 0; i < eighths / 8; ++i)
    out.append(encoded, platform::encode_utf8(U'\u2588', encoded));
  if (eighths % 8)
    out.append(encoded,
               platform::encode_utf8(static_cast<char32_t>(0x2590 - eighths % 8), encoded));
  return out;
}

// A missing VOTE is not refused: it leaves no subjects, and so no rows.
int list_subjects() {
  const VoteDirectory directory = read_vote_directory();
  if (list_refused(directory)) return 1;
  const bool terminal = platform::is_terminal(standard_output);
  Table table{{}, {false, true, true, true, false, false}};
  // The header is an ordinary row, so it counts towards the column widths; redirected output holds
  // subjects only.
  if (terminal) table.rows.push_back({"ID", "ANSWERS", "VOTES", "VOTERS", "STATE", "TOPIC"});
  for (const Subject& subject : directory.subjects) {
    const bool read = subject.files.read;
    table.rows.push_back(
        {"[" + subject.identifier + "]", read ? std::to_string(subject.files.answer_count) : "-",
         read ? whole_number(votes_of(subject.files)) : "-", std::to_string(subject.files.voters),
         std::string(subject.state), subject.topic});
  }
  return platform::write_answer(table.text(shown_here()));
}

int show_subject(std::string_view identifier) {
  const VoteDirectory directory = read_vote_directory();
  if (list_refused(directory)) return 1;
  const Subject* subject = find_listed(directory, identifier);
  // The null test must come first. For a listed subject, `unreadable` already holds the full
  // message with its place in VOTE.
  if (subject == nullptr || !subject->files.read) {
    std::string why = "tallygen: ";
    if (subject)
      why.append(subject->files.unreadable);
    else
      why.append("[").append(identifier).append("] is not listed in VOTE");
    platform::write_stderr(why.append("\n"));
    return 1;
  }
  const Shown how = shown_here();
  const int columns = platform::is_terminal(standard_output)
                          ? platform::terminal_columns(standard_output)
                          : redirected_width;
  std::string out = shown("[" + subject->identifier + "] - " + subject->topic, how);
  out.push_back('\n');
  for (const std::string& line : subject->files.question_lines)
    out.append(shown(line, how)).push_back('\n');
  out.push_back('\n');
  // A terminal width of 0 falls back to 80 columns.
  out.append(answer_rows(subject->files, columns ? columns : redirected_width, how));
  out.push_back('\n');
  out.append(counted(votes_of(subject->files), "vote")).append(", ");
  out.append(counted(static_cast<double>(subject->files.voters), "voter")).push_back('\n');
  return platform::write_answer(out);
}

int check_directory(bool verbose) {
  const VoteDirectory directory = read_vote_directory();
  const Shown how = shown_here();
  std::string out;
  // Newlines are added outside shown, which would otherwise treat them as bytes of the text.
  for (const Finding& finding : directory.findings)
    out += shown(finding.place + ": " + finding.message, how) + "\n";
  if (verbose) {
    const std::size_t found = directory.findings.size();
    out += "tallygen: " + counted(static_cast<double>(directory.subjects.size()), "subject") +
           " listed, " + (found ? counted(static_cast<double>(found), "finding") : "no findings") +
           "\n";
  }
  const int failed = platform::write_answer(out);
  // A failed write takes precedence over the findings' status.
  return failed ? failed : directory.findings.empty() ? 0 : 1;
}

}  // namespace tallygen::app
