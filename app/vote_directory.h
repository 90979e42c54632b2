// A vote directory as the sysop sees it: the subjects that VOTE lists, with
// what their files hold, and every thing found wrong, read without changing
// anything (no write, no lock file, no new access time).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallygen::app {

// One thing wrong, as compilers put it: "VOTE:3: [4] is listed but VOTE.S4 is missing".
struct Finding {
  std::string place;      // the file, and ":LINE" when it is about one line
  std::string message;    // what is wrong
  std::string_view kind;  // one short word: --list's state of the subject it concerns
};

// What a subject's files hold.
struct SubjectFiles {
  bool read = false;                          // S and P were there to be read
  std::string unreadable;                     // else the finding that says why
  std::vector<std::string> question_lines;    // those that P holds
  long answer_count = 0;                      // as P's count makes them
  std::vector<std::string> answers;           // those of them that P holds
  std::vector<std::optional<double>> counts;  // S's lines: a count of votes, or none
  long voters = 0;                            // U's lines
};

// A subject as its list line and its files tell it.
struct Subject {
  int line = 0;  // in VOTE, from 1
  std::string identifier;
  std::string topic;
  SubjectFiles files;
  std::string_view state = "ok";  // the first finding's kind
};

struct VoteDirectory {
  std::vector<Subject> subjects;  // in the list's order
  std::vector<Finding> findings;  // in the order of the files and lines they concern
  std::string unreadable_list;    // the finding's line when VOTE is there but cannot be read
};

// The current directory, read under a lock shared with other readers, which
// a write step waits for.
VoteDirectory read_vote_directory();

// How many of a count's whole passes a loop from 1 up to `limit` makes (the
// lines written for an answer count of 2.5: two).
long passes_up_to(double limit);

// A whole number as the reports write it, and a count of things ("3 votes",
// "1 voter").
std::string whole_number(double value);
std::string counted(double count, std::string_view thing);

// The count of votes a line of S holds: a number as the number text writes
// it, whole and not negative; nothing when it is not one.
std::optional<double> read_count(std::string_view line);

}  // namespace tallygen::app
