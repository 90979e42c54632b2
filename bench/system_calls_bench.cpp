// The program's system calls and waits, side by side with another build of it
// (--compare=PATH, the one before a change, say), each figure for both in one
// run and their ratio at the end:
//   - calls_on_terminal: the typical dialogue typed a key at a time on a
//     pseudo-terminal of 80 x 25 (each key once the program waits for it),
//     every call of the run counted from strace's trace, by kind;
//     calls_per_key is the calls from the first key read to the last, per key;
//   - calls_redirected: the same dialogue read from a file, standard output a
//     file, in an empty directory and (replacing) beside the files of a run
//     before; the flushes (fsync, fdatasync) are counted apart;
//   - key_echo: the time from a key written to the terminal until its echo
//     has come out (the median of the dialogue's typed characters);
//   - first_prompt: the time from the start until "TOPIC: ? " has come out
//     (the median of 101 starts, the programs taking turns);
//   - lock_release_to_end: a run that waits for the directory lock on tmpfs
//     (20 ms after it began to) ends this long after the holder lets go (the
//     median of 20).
// strace must be installed (Debian package strace).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char strace[] = "/usr/bin/strace";
const std::string dialogue =
    "Best pizza\r2\rWhich pizza\rdo you like best\r\rCheese\rPepperoni\r7\r";

// A fresh directory under `parent`, removed at the end.
struct Directory {
  explicit Directory(const char* parent = "/tmp") {
    std::string name = std::string(parent) + "/tallygen-calls-XXXXXX";
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~Directory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

// A child on a new pseudo-terminal (its controlling one), or with standard
// input and output the files given; under strace when `trace` is not empty.
struct Child {
  pid_t pid = -1;
  int master = -1, slave = -1;
  std::string seen;
  bool answered = false;  // the terminal's answer to the program's DA1 question, sent
};

Child start(const std::string& program, const std::string& directory, const std::string& trace,
            const std::string& input = {}, const std::string& output = {}) {
  Child child;
  const bool terminal = input.empty();
  if (terminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&child.master, &child.slave, nullptr, nullptr, &size) != 0) return child;
    ::fcntl(child.master, F_SETFD, FD_CLOEXEC);
  }
  child.pid = ::fork();
  if (child.pid != 0) return child;
  if (terminal) {
    ::setsid();
    ::ioctl(child.slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(child.slave, fd);
  } else {
    ::dup2(::open(input.c_str(), O_RDONLY), 0);
    ::dup2(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
  }
  if (::chdir(directory.c_str()) != 0) ::_exit(126);
  char lang[] = "LANG=C.UTF-8", path[] = "PATH=/usr/bin:/bin", term[] = "TERM=xterm-256color";
  char* environment[] = {lang, path, term, nullptr};
  std::vector<char*> argv;
  if (!trace.empty())
    for (const char* word : {strace, "-f", "-qq", "-o", trace.c_str()})
      argv.push_back(const_cast<char*>(word));
  argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  ::execve(argv[0], argv.data(), environment);
  ::_exit(127);
}

// The program's own process: the child itself, or strace's child.
pid_t program_of(const Child& child, bool traced) {
  if (!traced) return child.pid;
  std::ifstream children("/proc/" + std::to_string(child.pid) + "/task/" +
                         std::to_string(child.pid) + "/children");
  pid_t pid = -1;
  return children >> pid ? pid : -1;
}

long syscall_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -2;
  file >> number;
  return number;
}

void drain(Child& child) {
  char buffer[4096];
  pollfd ready{child.master, POLLIN, 0};
  while (::poll(&ready, 1, 0) == 1) {
    const ssize_t got = ::read(child.master, buffer, sizeof buffer);
    if (got <= 0) return;
    child.seen.append(buffer, static_cast<std::size_t>(got));
  }
  // A terminal answers DA1 as soon as it comes out.
  if (!child.answered && child.seen.find("\033[c") != std::string::npos) {
    child.answered = true;
    ssize_t ignored = ::write(child.master, "\033[?1;2c", 7);
    (void)ignored;
  }
}

// Until the program sits waiting for input with every key read, twice in a row.
bool wait_for_key_wait(Child& child, bool traced) {
  int seen = 0;
  for (auto give_up = Clock::now() + std::chrono::seconds(10); Clock::now() < give_up;) {
    drain(child);
    const pid_t pid = program_of(child, traced);
    const long call = pid > 0 ? syscall_of(pid) : -2;
    int unread = 0;
    ::ioctl(child.slave, FIONREAD, &unread);
    const bool waits = unread == 0 && (call == SYS_read || call == SYS_poll || call == SYS_ppoll);
    seen = waits ? seen + 1 : 0;
    if (seen >= 2) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

void finish(Child& child) {
  for (auto give_up = Clock::now() + std::chrono::seconds(10); Clock::now() < give_up;) {
    drain(child);
    if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  drain(child);
  if (child.master >= 0) ::close(child.master);
  if (child.slave >= 0) ::close(child.slave);
}

// The typical dialogue typed a key at a time; the time of each typed
// character's echo goes to `echoes` when it is given.
void type_dialogue(Child& child, bool traced, std::vector<double>* echoes = nullptr) {
  for (char key : dialogue) {
    if (!wait_for_key_wait(child, traced)) return;
    const std::size_t before = child.seen.size();
    const auto sent = Clock::now();
    if (::write(child.master, &key, 1) != 1) return;
    pollfd ready{child.master, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) return;
    const auto echoed = Clock::now();
    drain(child);
    if (echoes && key != '\r' && child.seen.size() > before)
      echoes->push_back(std::chrono::duration<double, std::micro>(echoed - sent).count());
  }
}

// The calls of a trace by name, the lines of a process's end and of its
// signals left out; "calls per key" from the first read of standard input to
// the last.
struct Calls {
  std::map<std::string, long> by_name;
  long total = 0, flushes = 0;
  double per_key = 0;
};

Calls count_calls(const std::string& trace) {
  Calls calls;
  std::ifstream file(trace);
  std::vector<std::string> names;
  long first_read = -1, last_read = -1, reads = 0;
  for (std::string line; std::getline(file, line);) {
    const std::size_t at = line.find_first_not_of("0123456789 ");
    if (at == std::string::npos || line.compare(at, 3, "+++") == 0 ||
        line.compare(at, 3, "---") == 0 || line.find("resumed>") != std::string::npos)
      continue;
    const std::size_t paren = line.find('(', at);
    if (paren == std::string::npos) continue;
    const std::string name = line.substr(at, paren - at);
    if (name == "execve" && !names.empty()) continue;  // strace's own start is not traced
    if (line.compare(at, 7, "read(0,") == 0) {
      if (first_read < 0) first_read = static_cast<long>(names.size());
      last_read = static_cast<long>(names.size());
      ++reads;
    }
    names.push_back(name);
  }
  for (const std::string& name : names) {
    ++calls.by_name[name];
    ++calls.total;
    if (name == "fsync" || name == "fdatasync") ++calls.flushes;
  }
  if (reads > 1) calls.per_key = static_cast<double>(last_read - first_read) / (reads - 1);
  return calls;
}

void report(benchmark::State& state, const Calls& calls) {
  for (const auto& [name, count] : calls.by_name) state.counters[name] = static_cast<double>(count);
  state.counters["total"] = static_cast<double>(calls.total);
  state.counters["flushes"] = static_cast<double>(calls.flushes);
  state.counters["without_flushes"] = static_cast<double>(calls.total - calls.flushes);
  if (calls.per_key > 0) state.counters["calls_per_key"] = calls.per_key;
}

// The figures of each program, for the ratios at the end.
std::map<std::string, std::map<std::string, double>> figures;

void note(const std::string& figure, const std::string& program, double value) {
  figures[figure][program] = value;
}

void calls_on_terminal(benchmark::State& state, std::string program) {
  Calls calls;
  for (auto _ : state) {
    Directory directory, files;
    const std::string trace = files.path + "/trace";
    Child child = start(program, directory.path, trace);
    type_dialogue(child, true);
    finish(child);
    calls = count_calls(trace);
  }
  report(state, calls);
  note("terminal: calls", program, static_cast<double>(calls.total));
  note("terminal: calls per key", program, calls.per_key);
}

void calls_redirected(benchmark::State& state, std::string program, bool replacing) {
  Calls calls;
  for (auto _ : state) {
    Directory directory, files;
    const std::string input = files.path + "/input", output = files.path + "/output";
    std::ofstream(input) << dialogue;
    if (replacing) {
      Child before = start(program, directory.path, {}, input, output);
      ::waitpid(before.pid, nullptr, 0);
    }
    const std::string trace = files.path + "/trace";
    Child child = start(program, directory.path, trace, input, output);
    ::waitpid(child.pid, nullptr, 0);
    calls = count_calls(trace);
  }
  report(state, calls);
  const std::string which = replacing ? "redirected, replacing: " : "redirected: ";
  note(which + "calls without flushes", program, static_cast<double>(calls.total - calls.flushes));
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void key_echo(benchmark::State& state, std::string program) {
  std::vector<double> echoes;
  for (auto _ : state) {
    Directory directory;
    Child child = start(program, directory.path, {});
    type_dialogue(child, false, &echoes);
    finish(child);
  }
  state.counters["key_echo_us"] = median(echoes);
  note("key echo (us)", program, median(echoes));
}

double time_to_first_prompt(const std::string& program) {
  Directory directory;
  const auto started = Clock::now();
  Child child = start(program, directory.path, {});
  while (child.seen.find("TOPIC: ? ") == std::string::npos) {
    pollfd ready{child.master, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) break;
    drain(child);
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  ::kill(child.pid, SIGKILL);
  finish(child);
  return us;
}

// The programs take turns, so that a change of the machine's load hits them alike.
void first_prompt(benchmark::State& state, std::vector<std::string> programs) {
  std::vector<std::vector<double>> times(programs.size());
  for (auto _ : state)
    for (std::size_t i = 0; i < programs.size(); ++i)
      times[i].push_back(time_to_first_prompt(programs[i]));
  for (std::size_t i = 0; i < programs.size(); ++i) {
    state.counters[i == 0 ? "tallygen_us" : "compared_us"] = median(times[i]);
    note("first prompt (us)", programs[i], median(times[i]));
  }
}

void lock_release_to_end(benchmark::State& state, std::string program) {
  std::vector<double> times;
  for (auto _ : state) {
    Directory directory("/dev/shm"), files;
    const std::string input = files.path + "/input", output = files.path + "/output";
    std::ofstream(input) << dialogue;
    const int lock = ::open(directory.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::flock(lock, LOCK_EX);
    Child child = start(program, directory.path, {}, input, output);
    const std::vector<long> waits = {SYS_flock, SYS_poll, SYS_ppoll, SYS_nanosleep,
                                     SYS_clock_nanosleep};
    for (int seen = 0; seen < 2;) {
      const long call = syscall_of(child.pid);
      seen = std::find(waits.begin(), waits.end(), call) != waits.end() ? seen + 1 : 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a wait under way, not its start
    const auto released = Clock::now();
    ::close(lock);
    ::waitpid(child.pid, nullptr, 0);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - released).count());
  }
  state.counters["release_to_end_us"] = median(times);
  note("lock release to end (us)", program, median(times));
}

void register_for(const std::string& name, const std::string& program) {
  benchmark::RegisterBenchmark(("calls_on_terminal/" + name).c_str(), calls_on_terminal, program)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("calls_redirected/" + name).c_str(), calls_redirected, program,
                               false)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("calls_redirected_replacing/" + name).c_str(), calls_redirected,
                               program, true)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("key_echo/" + name).c_str(), key_echo, program)
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("lock_release_to_end/" + name).c_str(), lock_release_to_end,
                               program)
      ->Iterations(20)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string compared;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--compare=")) compared = argv[i] + 10;
  if (::access(strace, X_OK) != 0) {
    std::fprintf(stderr, "strace is missing: install the Debian package strace\n");
    return 1;
  }
  register_for("tallygen", TALLYGEN_BINARY);
  if (!compared.empty()) register_for("compared", compared);
  std::vector<std::string> programs = {TALLYGEN_BINARY};
  if (!compared.empty()) programs.push_back(compared);
  benchmark::RegisterBenchmark("first_prompt", first_prompt, programs)
      ->Iterations(101)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (compared.empty()) return 0;
  std::printf("\n%-42s %12s %12s %8s\n", "figure", "tallygen", "compared", "ratio");
  for (const auto& [figure, values] : figures) {
    const double now = values.count(TALLYGEN_BINARY) ? values.at(TALLYGEN_BINARY) : 0;
    const double then = values.count(compared) ? values.at(compared) : 0;
    std::printf("%-42s %12.2f %12.2f %8.2f\n", figure.c_str(), now, then, then ? now / then : 0);
  }
}
