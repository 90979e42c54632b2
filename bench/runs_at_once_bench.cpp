// Many runs at once in one directory, as when a busy host's operators create
// their subjects together: N runs (50 and 400), each with its own identifier,
// are started with their replies held back, then all released at once; the
// figure is the time from the release until the last has ended, and the
// lines that reached VOTE (each must, once). With --compare=PATH another build
// runs the same in turns with this one (one repetition each, alternately), so
// that both meet the same machine; --directory=PATH puts the runs' directories
// below PATH (a tmpfs, or an ext4 file system on a loop device), /tmp by
// default. The ratio of the medians is printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compare_flag.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string parent_directory = "/tmp";

std::string identifier(int run) {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return {digits[run / 36 % 36], digits[run % 36]};
}

std::string replies(int run) {
  return "Topic " + std::to_string(run) + "\r2\rWhich?\r\rYes\rNo\r" + identifier(run) + "\r";
}

struct Started {
  pid_t pid;
  int input;  // the write end of its standard input
};

Started start(const std::string& program, const std::string& directory) {
  int ends[2];
  if (::pipe(ends) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (::dup2(ends[0], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
        ::chdir(directory.c_str()) != 0)
      ::_exit(126);
    ::close(ends[1]);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[0]);
  return {pid, ends[1]};
}

std::size_t lines_in(const fs::path& list) {
  std::ifstream in(list, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One repetition: the seconds from the release to the last end; `kept` the
// lines VOTE holds, `failed` the runs that did not end with 0.
double run_once(const std::string& program, int runs, std::size_t& kept, int& failed) {
  std::string directory = parent_directory + "/tallygen-runs-XXXXXX";
  if (::mkdtemp(directory.data()) == nullptr) return 0;
  std::vector<Started> started;
  for (int run = 0; run < runs; ++run) started.push_back(start(program, directory));
  const auto released = Clock::now();
  for (int run = 0; run < runs; ++run) {
    const std::string input = replies(run);
    if (::write(started[run].input, input.data(), input.size()) < 0) ++failed;
    ::close(started[run].input);
  }
  for (const Started& run : started) {
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - released).count();
  kept = lines_in(fs::path(directory) / "VOTE");
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  return seconds;
}

std::map<std::string, std::vector<double>> times;  // "program/runs" -> seconds

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration runs every program once, in turns; the benchmark's own time
// is this program's.
void runs_at_once(benchmark::State& state, std::vector<std::string> programs) {
  const int runs = static_cast<int>(state.range(0));
  std::size_t kept = 0, lost = 0;
  int failed = 0;
  for (auto _ : state) {
    for (const std::string& program : programs) {
      std::size_t lines = 0;
      const double seconds = run_once(program, runs, lines, failed);
      times[program + "/" + std::to_string(runs)].push_back(seconds);
      if (program == programs.front()) {
        state.SetIterationTime(seconds);
        kept += lines;
      }
      lost += static_cast<std::size_t>(runs) - std::min<std::size_t>(lines, runs);
    }
  }
  state.counters["lines_kept"] =
      benchmark::Counter(static_cast<double>(kept), benchmark::Counter::kAvgIterations);
  state.counters["lines_lost_all_programs"] = static_cast<double>(lost);
  state.counters["failed_runs"] = failed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string compared = compared_program(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--directory=")) parent_directory = argv[i] + 12;
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> programs = {TALLYGEN_BINARY};
  if (!compared.empty()) programs.push_back(compared);
  benchmark::RegisterBenchmark("runs_at_once", runs_at_once, programs)
      ->Arg(50)
      ->Arg(400)
      ->Iterations(5)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (compared.empty()) return 0;
  std::printf("\n%-14s %12s %12s %8s  (median of 5, seconds)\n", "runs at once", "tallygen",
              "compared", "ratio");
  for (int runs : {50, 400}) {
    const double now = median(times[programs[0] + "/" + std::to_string(runs)]);
    const double then = median(times[compared + "/" + std::to_string(runs)]);
    std::printf("%-14d %12.3f %12.3f %8.2f\n", runs, now, then, then ? now / then : 0);
  }
}
