// The whole program on redirected input: standard input a regular file of
// 10 MB without a carriage return (one huge line: the line editor takes 255
// characters and rings the bell for every further run of them), standard output
// /dev/null. Each figure is one run of the program, from fork() to its end at
// the end of the input (status 62).
// --compare=PATH runs another build of the program (the one before a change,
// say) beside this one's, as "compared"; with
// --benchmark_enable_random_interleaving=true their runs take turns.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "compare_flag.h"

namespace {

constexpr std::size_t input_size = 10'000'000;

// An unnamed file of `size` bytes 'x', read from its start by each run.
int huge_line_file(std::size_t size) {
  char path[] = "/tmp/tallygen-bench-input-XXXXXX";
  int fd = ::mkostemp(path, O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(path);
  const std::string block(1 << 16, 'x');
  for (std::size_t written = 0; written < size;) {
    std::size_t n = std::min(block.size(), size - written);
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return -1;
    written += n;
  }
  return fd;
}

// Runs `program` in /tmp with standard input on `input` from its start; its status.
int run_on(const char* program, int input) {
  ::lseek(input, 0, SEEK_SET);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(input, 0) < 0 || ::dup2(null, 1) < 0 || ::chdir("/tmp") != 0)
      ::_exit(126);
    char* argv[] = {const_cast<char*>(program), nullptr};
    char lang[] = "LANG=C.UTF-8", path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {lang, path, nullptr};
    ::execve(program, argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void huge_line_from_a_file(benchmark::State& state, const char* program) {
  int input = huge_line_file(input_size);
  if (input < 0) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  for (auto _ : state) {
    int status = run_on(program, input);
    if (status != 62) {
      state.SkipWithError(("exit status " + std::to_string(status) + ", not 62").c_str());
      break;
    }
  }
  ::close(input);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_size));
}

}  // namespace

void timing(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK_CAPTURE(huge_line_from_a_file, tallygen, TALLYGEN_BINARY)->Apply(timing);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const std::string compared = compared_program(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!compared.empty())
    benchmark::RegisterBenchmark("huge_line_from_a_file/compared", huge_line_from_a_file,
                                 compared.c_str())
        ->Apply(timing);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
