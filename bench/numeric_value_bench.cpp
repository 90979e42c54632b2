// The numeric value of text against the C library's strtod, std::from_chars
// and fast_float::from_chars on short numeric texts, and text by text against
// fast_float. The figure to read is ns_per_call; at the end one row per text
// gives the time of numeric_value as a multiple of fast_float's.
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "console/number/numeric_value.h"
#include "support/layers.h"

namespace {

const std::vector<std::string> texts = {
    "2",       "12",     "-7",    "0.1",    "15",       "3.14159",
    "123.456", "2.5E-1", "65535", "1.5E10", "0.000123", "6.02214076E23",
};

void count_calls(benchmark::State& state) {
  state.counters["ns_per_call"] = benchmark::Counter(
      static_cast<double>(texts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void numeric_value_of_text(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& text : texts) benchmark::DoNotOptimize(tallygen::numeric_value(text));
  count_calls(state);
}
BENCHMARK(numeric_value_of_text);

void c_library_strtod(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& text : texts)
      benchmark::DoNotOptimize(std::strtod(text.c_str(), nullptr));
  count_calls(state);
}
BENCHMARK(c_library_strtod);

void std_from_chars(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : texts) {
      double value = 0;
      std::from_chars(text.data(), text.data() + text.size(), value);
      benchmark::DoNotOptimize(value);
    }
  }
  count_calls(state);
}
BENCHMARK(std_from_chars);

void fast_float_from_chars(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : texts) {
      double value = 0;
      fast_float::from_chars(text.data(), text.data() + text.size(), value);
      benchmark::DoNotOptimize(value);
    }
  }
  count_calls(state);
}
BENCHMARK(fast_float_from_chars);

// One text only: the answer count as the dialogue meets it.
void numeric_value_of_a_count(benchmark::State& state) {
  const std::string text = "2";
  for (auto _ : state) benchmark::DoNotOptimize(tallygen::numeric_value(text));
}
BENCHMARK(numeric_value_of_a_count);

void strtod_of_a_count(benchmark::State& state) {
  const std::string text = "2";
  for (auto _ : state) benchmark::DoNotOptimize(std::strtod(text.c_str(), nullptr));
}
BENCHMARK(strtod_of_a_count);

// ---- Text by text against fast_float ----

// The short texts the fast path takes, then long ones that it leaves to the
// full algorithm (many digits, or a large power of ten).
const std::vector<std::string> single_texts = {
    "2",
    "15",
    "-1",
    "3.5",
    "12abc",
    "0.1",
    "9007199254740993",
    "3.14159265358979323846",
    "6.02214076E23",
    "1.7976931348623157E308",
    "123456789012345678901234567890",
};

void numeric_value_alone(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(tallygen::numeric_value(text));
  }
}

void fast_float_alone(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(text.data());
    double value = 0;
    fast_float::from_chars(text.data(), text.data() + text.size(), value);
    benchmark::DoNotOptimize(value);
  }
}

const std::string numeric_value_prefix = "numeric_value/";
const std::string fast_float_prefix = "fast_float/";

// With repetitions, the fastest one as well: the least disturbed by other work.
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

void register_single_texts() {
  for (const std::string& text : single_texts) {
    benchmark::RegisterBenchmark((numeric_value_prefix + text).c_str(), numeric_value_alone, text)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark((fast_float_prefix + text).c_str(), fast_float_alone, text)
        ->ComputeStatistics("min", fastest);
  }
}

// Shows the runs as usual and keeps each benchmark's time per iteration in ns:
// the fastest of its repetitions when there are several (--benchmark_repetitions).
class TimeKeeper : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.run_type == Run::RT_Iteration || fastest)
        ns[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_ratios(const TimeKeeper& keeper) {
  std::printf("\n%-34s %10s %10s %8s\n", "text", "ns", "fast_float", "ratio");
  for (const std::string& text : single_texts) {
    const auto ours = keeper.ns.find(numeric_value_prefix + text);
    const auto theirs = keeper.ns.find(fast_float_prefix + text);
    if (ours == keeper.ns.end() || theirs == keeper.ns.end()) continue;  // filtered out
    std::printf("%-34s %10.2f %10.2f %7.2fx\n", ("\"" + text + "\"").c_str(), ours->second,
                theirs->second, ours->second / theirs->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_single_texts();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  benchmark::Shutdown();
  print_ratios(keeper);
  return 0;
}
