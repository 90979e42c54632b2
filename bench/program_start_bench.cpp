// The program as a user starts it, side by side with plain programs that print
// one line and wait for a key: the smallest C program, linked statically as the
// program is (one_line_c_static, the yardstick) and dynamically (one_line_c),
// and the smallest C++ program (one_line), linked dynamically:
//   - first_prompt_on_terminal: the time from the start until the first prompt
//     ("TOPIC: ? ", or the one line) has come out of a pseudo-terminal of 80 x 25,
//     the resident set while the program then waits for a key (rss_at_prompt_KiB,
//     from /proc/PID/smaps_rollup), the peak resident memory (peak_rss_KiB,
//     from wait4) and the processor time of the whole process (child_cpu_us,
//     user and system);
//   - start_to_end_redirected: the time from the start to the end of a run with
//     standard input at its end (/dev/null) and standard output a pipe; the
//     program shows its first screen, meets the end of its input at the first
//     prompt and stops with its report;
//   - typical_run_on_terminal: the bytes that the whole typical run sends to the
//     terminal (terminal_bytes as read from the pseudo-terminal, program_bytes
//     without the CR that the terminal's output processing puts before each LF),
//     with the keys typed one at a time (/0) or each reply at once (/1);
//   - terminal_bytes_of_key: the bytes one key alone sends (the program settled
//     before it and after it), and terminal_bytes_of_dialogue: a whole dialogue
//     typed key by key; each for tallygen, for the same dialogue read by GNU
//     readline (readline_dialogue, the yardstick) and the target tallygen must
//     meet.
// Each program is timed as installed, from a copy of its file made at the
// start (a file just written by the linker starts slower, a small one more).
// Each program is started by posix_spawn(), and the time is taken from just
// before it: fork() would first copy this benchmark's own memory (about half a
// millisecond here), which no program's start has to do. The peak memory comes
// from a second run started by fork(), in which wait4() reports the program's
// own.
// Each figure is the median of 41 runs of one process each. Run it with
// --benchmark_enable_random_interleaving=true so that the runs of the programs
// take turns and a change of the machine's load hits them alike.
// After the table come the targets beside their anchors: the first prompt and
// the resident set at it within 1.1 times one_line_c_static's; the first prompt
// in at most the time of one_line_c and half that of one_line; at most 1.2 MB
// of peak memory. The ratios to the other yardsticks follow as further rows.
// --compare=PATH measures another build of the program (the one before a
// change, say) in the same run, as "compared", interleaved with the others,
// and prints its targets and its ratios to this build's beside them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "compare_flag.h"
#include "support/layers.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TempDirectory {
  TempDirectory() {
    char name[] = "/tmp/tallygen-bench-XXXXXX";
    if (::mkdtemp(name) != nullptr) path = name;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

struct Child {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;        // kept open by the parent to see whether keys wait unread
  long keys_sent = -1;   // the bytes the child is to have read, once counted
  long bytes_shown = 0;  // what came out of the terminal, without its CRs before LF
  // The terminal answers the program's question for its device attributes
  // (DA1) as soon as it comes out, as every terminal does; not while false.
  bool answers = true;
  bool answered = false;
};

constexpr char attributes_question[] = "\033[c", attributes_answer[] = "\033[?1;2c";

// The terminal's answer to the program's questions.
void answer(Child& child) {
  child.answered = true;
  ssize_t ignored = ::write(child.master, attributes_answer, sizeof attributes_answer - 1);
  (void)ignored;
}

// A child's standard handles: standard input opened from `path` (in a new
// session, where a terminal so opened becomes the controlling one), standard
// output `output` (or, when -1, standard input's), standard error standard
// input's. Every other descriptor of this process is close-on-exec.
struct Handles {
  const char* path;
  int output = -1;
  bool new_session = false;
};

char lang[] = "LANG=C.UTF-8", path_variable[] = "PATH=/usr/bin:/bin", term[32] = "TERM=xterm";
char* child_environment[] = {lang, path_variable, term, nullptr};

// Starts `program` in `directory`, by posix_spawn(), which does not copy this
// process's memory as fork() does: that cost is the benchmark's, not the
// program's. -1 when it could not be started.
pid_t spawn(const char* program, const std::string& directory, const Handles& handles) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  if (handles.new_session) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  ::posix_spawn_file_actions_addopen(&actions, 0, handles.path, O_RDWR, 0);
  ::posix_spawn_file_actions_adddup2(&actions, handles.output >= 0 ? handles.output : 0, 1);
  ::posix_spawn_file_actions_adddup2(&actions, 0, 2);
  ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program, &actions, &attributes, argv, child_environment) != 0) pid = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  return pid;
}

// The same start by fork(), for the peak memory: the child of posix_spawn()
// shares this process's memory until it runs the program, and wait4() then
// counts that as the child's.
pid_t fork_child(const char* program, const std::string& directory, const Handles& handles) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (handles.new_session) ::setsid();
  int input = ::open(handles.path, O_RDWR);
  if (input < 0 || ::dup2(input, 0) < 0 ||
      ::dup2(handles.output >= 0 ? handles.output : 0, 1) < 0 || ::dup2(0, 2) < 0 ||
      ::chdir(directory.c_str()) != 0)
    ::_exit(126);
  char* argv[] = {const_cast<char*>(program), nullptr};
  ::execve(program, argv, child_environment);
  ::_exit(127);
}

using Starter = pid_t (*)(const char*, const std::string&, const Handles&);

// Starts `program` with all three standard handles on a new pseudo-terminal
// of 80 x 25 that is its controlling terminal; `started` is the time just
// before the start, taken once the pseudo-terminal is open.
Child start_on_terminal(const char* program, const std::string& directory,
                        Clock::time_point* started = nullptr, Starter start = spawn) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  Child child;
  char name[64];
  if (::openpty(&child.master, &child.slave, nullptr, nullptr, &size) != 0 ||
      ::ttyname_r(child.slave, name, sizeof name) != 0)
    return child;
  ::fcntl(child.master, F_SETFD, FD_CLOEXEC);
  ::fcntl(child.slave, F_SETFD, FD_CLOEXEC);
  if (started != nullptr) *started = Clock::now();
  child.pid = start(program, directory, Handles{name, -1, true});
  return child;
}

// Reads what the child sends; false when `timeout_ms` passes without a byte or
// the terminal is closed (EIO once the child has ended and the slave is shut).
bool read_some(int master, std::string& seen, int timeout_ms) {
  pollfd ready{master, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  ssize_t got = ::read(master, buffer, sizeof buffer);
  if (got <= 0) return false;
  seen.append(buffer, static_cast<std::size_t>(got));
  return true;
}

// read_some, counting what the child wrote: the terminal's output processing
// puts a CR before each LF (neither program turns it off).
bool gather(Child& child, std::string& seen, int timeout_ms) {
  const std::size_t from = seen.size();
  if (!read_some(child.master, seen, timeout_ms)) return false;
  const auto begin = seen.begin() + static_cast<std::ptrdiff_t>(from);
  child.bytes_shown += std::distance(begin, seen.end()) - std::count(begin, seen.end(), '\n');
  if (child.answers && !child.answered && seen.find(attributes_question) != std::string::npos)
    answer(child);
  return true;
}

bool read_until(Child& child, std::string& seen, std::string_view text) {
  while (seen.find(text) == std::string::npos)
    if (!gather(child, seen, 5000)) return false;
  return true;
}

void read_to_end(Child& child, std::string& seen) {
  while (gather(child, seen, 5000)) {
  }
}

struct Ended {
  int status = -1;
  long peak_kib = 0;
  double cpu_us = 0;  // the child's user and system time
};

Ended reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + t.tv_usec; };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss,
          us(usage.ru_utime) + us(usage.ru_stime)};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One run, timed from its start, and its end as wait4() tells it.
struct Run {
  bool ok = false;
  double seconds = 0;
  long rss_kib = 0;  // resident while it waited at the prompt (0: not taken)
  Ended ended;
};

// Waits (5 s at most) until the process sleeps, then reads its resident set
// from /proc (smaps_rollup, in KiB); 0 when it cannot be read.
long resident_while_waiting(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::ifstream stat(proc + "/stat");
    std::string number, name, state;
    stat >> number >> name >> state;
    if (state == "S") break;
    if (!stat || Clock::now() > give_up) return 0;
    std::this_thread::yield();
  }
  std::ifstream rollup(proc + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Rss:")) return std::stol(line.substr(4));
  return 0;
}

// Until the prompt has come out of the terminal and the program waits for a
// key (its resident set taken then); then SIGTERM (tallygen ends through its
// end list, the one-liners at once).
Run run_to_prompt(const char* program, const std::string& directory, std::string_view prompt,
                  Starter start) {
  Clock::time_point started;
  Child child = start_on_terminal(program, directory, &started, start);
  ::close(child.slave);
  std::string seen;
  Run run;
  child.answers = false;  // the answer comes late, after the prompt: it is not waited for
  run.ok = read_until(child, seen, prompt);
  run.seconds = seconds(Clock::now() - started);
  if (run.ok) run.rss_kib = resident_while_waiting(child.pid);
  if (seen.find(attributes_question) != std::string::npos) answer(child);
  ::kill(child.pid, SIGTERM);
  read_to_end(child, seen);
  ::close(child.master);
  run.ended = reap(child.pid);
  return run;
}

// Until the end, standard input /dev/null and standard output a pipe.
Run run_redirected(const char* program, const std::string& directory, Starter start) {
  Run run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  const auto started = Clock::now();
  pid_t pid = start(program, directory, Handles{"/dev/null", out[1], false});
  ::close(out[1]);
  char buffer[4096];
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  run.ended = reap(pid);
  run.seconds = seconds(Clock::now() - started);
  run.ok = pid > 0;
  return run;
}

// Each iteration: a timed run started by posix_spawn() (the resident set at
// the prompt taken from it), then one started by fork() for the peak memory.
template <typename RunOnce>
void time_and_peak(benchmark::State& state, RunOnce run_once) {
  long peak = 0, resident = 0, runs = 0;
  double cpu = 0;
  for (auto _ : state) {
    const Run timed = run_once(spawn), forked = run_once(fork_child);
    state.SetIterationTime(timed.seconds);
    if (!timed.ok || !forked.ok) {
      state.SkipWithError("the program did not go through");
      break;
    }
    peak += forked.ended.peak_kib;
    resident += timed.rss_kib;
    cpu += timed.ended.cpu_us;
    ++runs;
  }
  state.counters["peak_rss_KiB"] = static_cast<double>(peak) / std::max(runs, 1L);
  if (resident > 0) state.counters["rss_at_prompt_KiB"] = static_cast<double>(resident) / runs;
  state.counters["child_cpu_us"] = cpu / static_cast<double>(std::max(runs, 1L));
}

// The program as installed: a copy made once, here, by copying the whole
// file, as an install does. How a file came into the page cache changes how
// fast it starts: one just written by the linker started up to 5% slower here
// than a copy of it (the small one-liner more than the program), so each
// program timed is a copy made alike.
std::string installed(const char* program) {
  static TempDirectory copies;
  static std::map<std::string, std::string> made;
  std::string& copy = made[program];
  if (copy.empty()) {
    copy = copies.path + "/" + std::to_string(made.size()) + "-" +
           std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
  }
  return copy;
}

void first_prompt_on_terminal(benchmark::State& state, const char* program,
                              std::string_view prompt) {
  TempDirectory directory;
  const std::string copy = installed(program);
  time_and_peak(state, [&](Starter start) {
    return run_to_prompt(copy.c_str(), directory.path, prompt, start);
  });
}

void start_to_end_redirected(benchmark::State& state, const char* program) {
  TempDirectory directory;
  const std::string copy = installed(program);
  time_and_peak(state,
                [&](Starter start) { return run_redirected(copy.c_str(), directory.path, start); });
}

// The child sits in poll() (or read()), with nothing waiting on either side
// of the terminal.
bool waits_for_key(const Child& child) {
  int pending = 0;
  if (::ioctl(child.slave, FIONREAD, &pending) == 0 && pending > 0) return false;
  if (::ioctl(child.master, FIONREAD, &pending) == 0 && pending > 0) return false;
  std::ifstream stat("/proc/" + std::to_string(child.pid) + "/stat");
  std::string pid, name, state;
  stat >> pid >> name >> state;
  if (state != "S") return false;
  std::ifstream syscall("/proc/" + std::to_string(child.pid) + "/syscall");
  long number = -1;
  syscall >> number;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
#ifdef SYS_select
  if (number == SYS_select) return true;
#endif
  return number == SYS_ppoll || number == SYS_pselect6 || number == SYS_read;
}

// The child's byte counts of read() and write() (rchar and wchar).
struct Io {
  long read = -1, written = -1;
};

Io io_of(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  Io counts;
  std::string name;
  long value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") counts.read = value;
    if (name == "wchar:") counts.written = value;
  }
  return counts;
}

// Sends keys; settle() then waits until the child has read them.
bool send(Child& child, std::string_view keys) {
  if (::write(child.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    return false;
  child.keys_sent += static_cast<long>(keys.size());
  return true;
}

// Waits for the state in which one key's work is done: the child has read
// every key sent (counted from the first settle, at the prompt), everything it
// wrote has come out of the terminal, and it waits for the next key. A key
// or an output still on its way through the terminal's buffers shows in
// neither FIONREAD, so the counts are what tells.
bool settle(Child& child, std::string& seen) {
  const auto give_up = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const Io io = io_of(child.pid);
    if (child.keys_sent < 0) child.keys_sent = io.read;
    if (io.read >= child.keys_sent && child.bytes_shown >= io.written && waits_for_key(child))
      return true;
    gather(child, seen, 1);
    if (Clock::now() > give_up) return false;
  }
}

const std::vector<std::string> typical_replies = {
    "Best pizza", "2", "Which pizza", "do you like best", "", "Cheese", "Pepperoni", "7"};

void typical_run(benchmark::State& state, bool whole_replies);

void typical_run_on_terminal(benchmark::State& state) { typical_run(state, state.range(0) == 1); }

// The typical run, keys typed one at a time, with TERM naming another family.
void typical_run_by_term(benchmark::State& state, const char* type) {
  const std::string saved = term;
  std::snprintf(term, sizeof term, "TERM=%s", type);
  typical_run(state, false);
  std::snprintf(term, sizeof term, "%s", saved.c_str());
}

void typical_run(benchmark::State& state, bool whole_replies) {
  TempDirectory directory;
  double terminal_bytes = 0, program_bytes = 0;
  long runs = 0;
  for (auto _ : state) {
    std::filesystem::remove(directory.path + "/VOTE");
    const auto start = Clock::now();
    Child child = start_on_terminal(TALLYGEN_BINARY, directory.path);
    std::string seen;
    bool ok = read_until(child, seen, "TOPIC: ? ") && settle(child, seen);
    for (const std::string& reply : typical_replies) {
      const std::string keys = reply + "\r";
      if (whole_replies) {
        ok = ok && send(child, keys);
        ok = ok && (&reply == &typical_replies.back() || settle(child, seen));
        continue;
      }
      for (char key : keys) {
        ok = ok && send(child, std::string_view(&key, 1));
        ok = ok && ((&reply == &typical_replies.back() && key == '\r') || settle(child, seen));
      }
    }
    ::close(child.slave);
    read_to_end(child, seen);
    ::close(child.master);
    const Ended ended = reap(child.pid);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (!ok || ended.status != 0) {
      state.SkipWithError("the typical run did not go through");
      break;
    }
    terminal_bytes += static_cast<double>(seen.size());
    program_bytes += static_cast<double>(seen.size() - std::count(seen.begin(), seen.end(), '\n'));
    ++runs;
  }
  state.counters["terminal_bytes"] = terminal_bytes / std::max(runs, 1L);
  state.counters["program_bytes"] = program_bytes / std::max(runs, 1L);
}

// Sends each string of `keys` alone, the program settled after each; Esc alone
// is told from a sequence by time, so the program is given that time first.
bool type_alone(Child& child, std::string& seen, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (!send(child, key)) return false;
    if (key == "\033") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!settle(child, seen)) return false;
  }
  return true;
}

std::vector<std::string> one_by_one(const std::string& text) {
  std::vector<std::string> keys;
  for (char c : text) keys.emplace_back(1, c);
  return keys;
}

std::vector<std::string> repeated(const std::string& key, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), key);
}

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> keys;
  for (auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

// The bytes the terminal gets for `key` alone, at the topic prompt after `setup`
// (the line typed at once, then each key alone); -1 when the run failed.
double bytes_of_key(const char* program, const std::vector<std::string>& setup,
                    const std::string& key) {
  TempDirectory directory;
  Child child = start_on_terminal(program, directory.path);
  std::string seen;
  bool ok =
      read_until(child, seen, "TOPIC: ? ") && settle(child, seen) && type_alone(child, seen, setup);
  seen.clear();
  ok = ok && type_alone(child, seen, {key});
  ::kill(child.pid, SIGKILL);
  ::close(child.slave);
  std::string rest;
  read_to_end(child, rest);
  ::close(child.master);
  reap(child.pid);
  return ok ? static_cast<double>(seen.size()) : -1;
}

// The bytes of a whole run typed key by key, the program settled after each.
double bytes_of_dialogue(const char* program, const std::vector<std::string>& replies) {
  TempDirectory directory;
  Child child = start_on_terminal(program, directory.path);
  std::string seen;
  bool ok = read_until(child, seen, "TOPIC: ? ") && settle(child, seen);
  for (const std::string& reply : replies) {
    std::vector<std::string> keys = one_by_one(reply);
    ok = ok && type_alone(child, seen, keys);
    ok = ok && (&reply == &replies.back() ? send(child, "\r") : type_alone(child, seen, {"\r"}));
  }
  ::close(child.slave);
  read_to_end(child, seen);
  ::close(child.master);
  const Ended ended = reap(child.pid);
  return ok && ended.status == 0 ? static_cast<double>(seen.size()) : -1;
}

// The target is readline's figure, or the row's own limit (0: none) when lower.
void report(benchmark::State& state, double tallygen, double readline, double limit) {
  if (tallygen < 0 || readline < 0) state.SkipWithError("a run did not go through");
  state.counters["tallygen"] = tallygen;
  state.counters["readline"] = readline;
  state.counters["target"] = limit > 0 ? std::min(limit, readline) : readline;
}

const std::string line40 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";

std::string letters(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// One key and what leads up to it, in tallygen's keys and in readline's (Ctrl-A
// for Home, Ctrl-U at the end of the line for Esc, Insert for overwrite mode).
struct KeyCase {
  std::vector<std::string> tallygen_setup, readline_setup;
  std::string tallygen_key, readline_key;
  double limit;
};

void terminal_bytes_of_key(benchmark::State& state, const KeyCase& c) {
  double tallygen = 0, readline = 0;
  for (auto _ : state) {
    tallygen = bytes_of_key(TALLYGEN_BINARY, c.tallygen_setup, c.tallygen_key);
    readline = bytes_of_key(READLINE_BINARY, c.readline_setup, c.readline_key);
  }
  report(state, tallygen, readline, c.limit);
}

void terminal_bytes_of_dialogue(benchmark::State& state, const std::vector<std::string>& replies,
                                double limit) {
  double tallygen = 0, readline = 0;
  for (auto _ : state) {
    tallygen = bytes_of_dialogue(TALLYGEN_BINARY, replies);
    readline = bytes_of_dialogue(READLINE_BINARY, replies);
  }
  report(state, tallygen, readline, limit);
}

const std::string home = "\033[H", right = "\033[C", ins = "\033[2~", del = "\033[3~";

// The line typed at once, then the cursor to text position 20.
const std::vector<std::string> at_20_of_40 = joined({{line40, home}, repeated(right, 20)});
const std::vector<std::string> readline_at_20_of_40 =
    joined({{line40, "\001"}, repeated(right, 20)});

const KeyCase insert_at_20_of_40{joined({at_20_of_40, {ins}}), readline_at_20_of_40, "X", "X", 6};
const KeyCase backspace_at_20_of_40{at_20_of_40, readline_at_20_of_40, "\177", "\177", 6};
const KeyCase del_at_20_of_40{at_20_of_40, readline_at_20_of_40, del, del, 6};
const KeyCase esc_erasing_40{{line40}, {line40}, "\033", "\025", 10};
const KeyCase overwrite_at_0_of_255{{letters(255), home}, {letters(255), "\001", ins}, "X", "X", 3};
const KeyCase insert_at_0_of_254{{letters(254), home, ins}, {letters(254), "\001"}, "X", "X", 0};

std::vector<std::string> scrolling_replies() {
  std::vector<std::string> replies = {"Many answers", "15"};
  for (int line = 1; line <= 10; ++line) replies.push_back("Question line " + std::to_string(line));
  for (int answer = 1; answer <= 15; ++answer)
    replies.push_back("Answer " + std::to_string(answer));
  replies.push_back("7");
  return replies;
}

void once(benchmark::internal::Benchmark* b) { b->Iterations(1)->Unit(benchmark::kMillisecond); }

BENCHMARK_CAPTURE(terminal_bytes_of_key, insert_at_20_of_40, insert_at_20_of_40)->Apply(once);
BENCHMARK_CAPTURE(terminal_bytes_of_key, backspace_at_20_of_40, backspace_at_20_of_40)->Apply(once);
BENCHMARK_CAPTURE(terminal_bytes_of_key, del_at_20_of_40, del_at_20_of_40)->Apply(once);
BENCHMARK_CAPTURE(terminal_bytes_of_key, esc_erasing_40, esc_erasing_40)->Apply(once);
BENCHMARK_CAPTURE(terminal_bytes_of_key, overwrite_at_0_of_255, overwrite_at_0_of_255)->Apply(once);
BENCHMARK_CAPTURE(terminal_bytes_of_key, insert_at_0_of_254, insert_at_0_of_254)->Apply(once);
BENCHMARK_CAPTURE(terminal_bytes_of_dialogue, typical, typical_replies, 710)->Apply(once);
BENCHMARK_CAPTURE(terminal_bytes_of_dialogue, scrolling, scrolling_replies(), 1200)->Apply(once);

void medians(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(41)
      ->ReportAggregatesOnly(true);
  b->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK_CAPTURE(first_prompt_on_terminal, tallygen, TALLYGEN_BINARY, "TOPIC: ? ")->Apply(medians);
BENCHMARK_CAPTURE(first_prompt_on_terminal, one_line, ONE_LINE_BINARY, "One line.")->Apply(medians);
BENCHMARK_CAPTURE(first_prompt_on_terminal, one_line_c, ONE_LINE_C_BINARY, "One line.")
    ->Apply(medians);
BENCHMARK_CAPTURE(first_prompt_on_terminal, one_line_c_static, ONE_LINE_C_STATIC_BINARY,
                  "One line.")
    ->Apply(medians);
BENCHMARK_CAPTURE(start_to_end_redirected, tallygen, TALLYGEN_BINARY)->Apply(medians);
BENCHMARK_CAPTURE(start_to_end_redirected, one_line, ONE_LINE_BINARY)->Apply(medians);
BENCHMARK_CAPTURE(start_to_end_redirected, one_line_c, ONE_LINE_C_BINARY)->Apply(medians);
BENCHMARK_CAPTURE(start_to_end_redirected, one_line_c_static, ONE_LINE_C_STATIC_BINARY)
    ->Apply(medians);
BENCHMARK(typical_run_on_terminal)->Arg(0)->Arg(1)->Apply(medians);
BENCHMARK_CAPTURE(typical_run_by_term, linux, "linux")->Apply(once);
BENCHMARK_CAPTURE(typical_run_by_term, vt420, "vt420")->Apply(once);
BENCHMARK_CAPTURE(typical_run_by_term, vt220, "vt220")->Apply(once);
BENCHMARK_CAPTURE(typical_run_by_term, vt100, "vt100")->Apply(once);

// The targets, each beside its anchor. The yardstick is the static C
// one-liner, linked as the program is: the first prompt and the resident set
// while it waits within 1.1 times its figures.
constexpr double vs_static_c = 1.1;
constexpr double prompt_vs_one_line = 0.5;    // at most half the C++ program's time
constexpr double prompt_vs_one_line_c = 1.0;  // at most the dynamic C program's time
constexpr double peak_bytes = 1.2e6;          // 1.2 MB of peak resident memory

// The console table as usual, and the medians of the first prompt kept for
// the targets printed at the end.
class TargetsReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    constexpr std::string_view family = "first_prompt_on_terminal/";
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
          run.aggregate_name != "median" || !name.starts_with(family))
        continue;
      first_prompt_[name.substr(family.size())] = {run.GetAdjustedRealTime(),
                                                   counter(run, "peak_rss_KiB"),
                                                   counter(run, "rss_at_prompt_KiB")};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const Median* program = find("tallygen");
    std::printf("\nTargets (medians of the first prompt on a terminal):\n");
    if (program == nullptr) {
      std::printf("  tallygen was not measured\n");
      return;
    }
    targets(*program);
    if (const Median* compared = find("compared")) {
      std::printf("\nThe compared build (--compare), in the same run:\n");
      targets(*compared);
      std::printf("  first prompt   tallygen %.3f ms = %.2fx compared (%.3f ms)\n", program->ms,
                  program->ms / compared->ms, compared->ms);
      std::printf("  resident       tallygen %.0f KiB = %.2fx compared (%.0f KiB)\n",
                  program->rss_kib, program->rss_kib / compared->rss_kib, compared->rss_kib);
    }
  }

 private:
  struct Median {
    double ms = 0;
    double peak_kib = 0;
    double rss_kib = 0;  // resident while waiting at the prompt
  };

  static double counter(const Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : found->second.value;
  }

  const Median* find(const std::string& program) const {
    const auto found = first_prompt_.find(program);
    return found == first_prompt_.end() ? nullptr : &found->second;
  }

  void targets(const Median& program) const {
    if (const Median* c = find("one_line_c_static")) {
      ratio_target("first prompt", "ms", program.ms, c->ms, "one_line_c_static", vs_static_c);
      ratio_target("resident", "KiB", program.rss_kib, c->rss_kib, "one_line_c_static",
                   vs_static_c);
    }
    if (const Median* c = find("one_line_c")) {
      ratio_target("first prompt", "ms", program.ms, c->ms, "one_line_c", prompt_vs_one_line_c);
      ratio_target("resident", "KiB", program.rss_kib, c->rss_kib, "one_line_c", 0);
    }
    if (const Median* cxx = find("one_line")) {
      ratio_target("first prompt", "ms", program.ms, cxx->ms, "one_line", prompt_vs_one_line);
      ratio_target("resident", "KiB", program.rss_kib, cxx->rss_kib, "one_line", 0);
    }
    const double limit_kib = peak_bytes / 1024;
    std::printf(
        "  peak memory    %8.0f KiB                                target <= %.0f KiB   %s\n",
        program.peak_kib, limit_kib, program.peak_kib <= limit_kib ? "met" : "MISSED");
  }

  // A ratio to a yardstick's figure, and its target when there is one (0: none).
  static void ratio_target(const char* what, const char* unit, double figure, double yardstick,
                           const char* anchor, double target) {
    const double ratio = figure / yardstick;
    std::printf("  %-13s %8.3f %-3s = %.2fx %-17s (%8.3f %s)", what, figure, unit, ratio, anchor,
                yardstick, unit);
    if (target > 0)
      std::printf("  target <= %.2fx    %s", target, ratio <= target ? "met" : "MISSED");
    std::printf("\n");
  }

  std::map<std::string, Median> first_prompt_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const std::string compared = compared_program(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!compared.empty()) {
    benchmark::RegisterBenchmark("first_prompt_on_terminal/compared", first_prompt_on_terminal,
                                 compared.c_str(), "TOPIC: ? ")
        ->Apply(medians);
    benchmark::RegisterBenchmark("start_to_end_redirected/compared", start_to_end_redirected,
                                 compared.c_str())
        ->Apply(medians);
  }
  TargetsReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                   : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
