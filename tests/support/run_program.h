// Runs the tallygen binary with both standard handles redirected, in a
// directory of the test's choosing, and collects what it wrote (and, when
// asked, what it wrote to standard error).
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/layers.h"
#include "support/outer_limit.h"

namespace tallygen::test {

struct RunResult {
  std::string output;        // every byte written to standard output
  int status = -1;           // the exit status, or 128 + signal when it died of one
  bool finished = true;      // false: it was still running at the deadline and was killed
  bool by_signal = false;    // it died of a signal rather than exiting
  std::string error_output;  // standard error's bytes, with capture_error_output
};

// The status of a child whose `before_exec` step failed: it never ran the program.
inline constexpr int before_exec_failed = 125;

struct RunOptions {
  std::string input{};                     // standard input's bytes
  std::vector<std::string> environment{};  // NAME=value entries added to a minimal environment
  std::vector<std::string> arguments{};
  // The program file to run: the one built, unless a copy of it is named.
  std::filesystem::path program{};
  std::filesystem::path directory{};  // where it runs (default: the current one)
  // Standard input a pipe that holds `input` and stays open for more, instead
  // of a file (only for a StartedProgram).
  bool input_pipe = false;
  // Standard input and standard output both one end of a socket pair, as a
  // door has its caller's connection; `input` is sent from the other end, and
  // close_input() shuts that end down for writing.
  bool door_socket = false;
  std::vector<int> closed_descriptors{};    // closed in the child just before exec (0, 1 or 2)
  std::optional<rlim_t> file_size_limit{};  // RLIMIT_FSIZE in the child, in bytes
  // Run in the child before it changes to `directory`; false ends the child
  // with before_exec_failed.
  std::function<bool()> before_exec{};
  // run_program's give-up time: a child still running then is killed.
  std::chrono::milliseconds deadline = outer_limit;
  // Standard error kept in RunResult::error_output instead of going to the
  // test's own.
  bool capture_error_output = false;
  // Standard output opened on this file (such as /dev/full) instead of the pipe.
  std::filesystem::path output_file{};
  // A program, with its arguments, that runs the binary given after them
  // (strace, say); the program's own arguments follow the binary.
  std::vector<std::string> wrapper{};
};

RunResult run_program(const RunOptions& options);

// The program started and left running, for tests that watch it while it runs:
// its standard input is a file or a pipe the test writes to, its standard output
// a pipe the test reads (or leaves unread), or both are one socket (door_socket).
// A child still running when the object goes is killed and reaped.
class StartedProgram {
 public:
  explicit StartedProgram(const RunOptions& options);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Bytes for its standard input pipe; false when they could not all go.
  bool write_input(std::string_view bytes);
  void close_input();
  // What has arrived on its standard output so far, without waiting.
  void read_output();
  const std::string& output() const { return result_.output; }
  // Whether its standard output pipe is full: at least half of what the pipe
  // holds is written and not yet read.
  bool output_pipe_full() const;

  // Waits for the end, reading standard output meanwhile unless `read` is
  // false; false when it still runs after `timeout`.
  bool wait_for_exit(std::chrono::milliseconds timeout, bool read = true);
  bool ended();  // reaps it when it has ended
  const RunResult& result() const { return result_; }
  int status() const { return result_.status; }
  void signal(int number) const;
  void kill_and_reap();

  // The first field of /proc/PID/syscall: the number of the system call it
  // sits blocked in, or -1 while it runs (or is gone). Under a wrapper, that
  // of the wrapper's first child, the program.
  long blocked_syscall() const;
  // The program's process: under a wrapper its first child, once it has one (else -1).
  pid_t program_pid() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;   // the write end of its standard input pipe
  int output_ = -1;  // the read end of its standard output pipe
  int error_ = -1;   // the file its standard error goes to, when captured
  RunResult result_;
  bool reaped_ = false;
  bool wrapped_ = false;
  bool door_socket_ = false;

  void collect_error_output();
};

// The system call numbers of a wait for input: read, poll and ppoll.
const std::vector<long>& reading_syscalls();
bool blocked_in(const StartedProgram& program, const std::vector<long>& syscalls);

// Polls until `ready` holds (true) or `timeout` passes (false).
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout = outer_limit);

// A fresh empty directory, removed when the object goes.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::string read(const std::string& name) const;  // a file's bytes ("" if missing)
  void write(const std::string& name, const std::string& bytes) const;
  bool exists(const std::string& name) const;
};

// Whether the process, or with `thread` that thread of it, waits for input
// (in read() or poll(), as the keyboard does while it waits for a key or for
// the rest of one), or waits to write (in write() or poll()).
bool waiting_for_input(pid_t pid, pid_t thread = 0);
bool waiting_to_write(pid_t pid);

// The state letter of /proc/PID/stat ('S' asleep, 'T' stopped, ...; '?' when
// the process is gone).
char process_state(pid_t pid);

// The signals of a /proc/PID/status mask line ("SigBlk", "SigCgt", "ShdPnd"),
// and a set's members in order.
sigset_t status_mask(pid_t pid, const std::string& field);
std::vector<int> members(const sigset_t& set);

// A text of bytes written as hex pairs, "41 0D 0A", for readable failures.
std::string hex(const std::string& bytes);

}  // namespace tallygen::test
