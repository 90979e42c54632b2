// The numeric value of text against the C library's strtod and std::from_chars
// on short numeric texts. The figure to read is ns_per_call.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/numeric_value.h"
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

}  // namespace
