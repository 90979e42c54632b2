// Number text against the library conversions, on the same singles.
// Two sets, both from a fixed seed: random bit patterns over every finite
// single, and everyday values (whole numbers and hundredths below 100000).
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "console/number/number_text.h"
#include "support/layers.h"

namespace {

// A power of two, so the wrap-around index in the timed loops costs only a mask.
constexpr std::size_t set_size = 4096;

// Each 32-bit draw is one whole bit pattern, so negatives, subnormals and both zeros can occur.
// Infinities and NaNs are drawn again.
std::vector<float> random_finite_singles() {
  std::mt19937 random(20240607);
  std::vector<float> values;
  while (values.size() < set_size) {
    float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (std::isfinite(value)) values.push_back(value);
  }
  return values;
}

// Even positions hold whole numbers and odd ones hundredths: a draw of 1234567 becomes about
// 12345.67. The integers stay below 2^24, so they convert exactly and only the division rounds.
std::vector<float> everyday_singles() {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> whole(0, 99999), hundredths(0, 9999999);
  std::vector<float> values;
  for (std::size_t i = 0; i < set_size; ++i)
    values.push_back(i % 2 == 0 ? static_cast<float>(whole(random))
                                : static_cast<float>(hundredths(random)) / 100.0f);
  return values;
}

// Both sets are built on the first call. The benchmarks call this ahead of their timed loop, so
// that work is not measured.
const std::vector<float>& values_of(const benchmark::State& state) {
  static const std::vector<float> random_set = random_finite_singles();
  static const std::vector<float> everyday_set = everyday_singles();
  return state.range(0) == 0 ? random_set : everyday_set;
}

// Called after the loop, when the iteration count is final. One iteration converts one value, so
// the item rate is conversions per second.
void set_label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "random finite bits" : "everyday values");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_number_text(benchmark::State& state) {
  const std::vector<float>& values = values_of(state);
  std::size_t i = 0;
  for (auto _ : state) {
    tallygen::NumberText text = tallygen::number_text(values[i++ % set_size]);
    benchmark::DoNotOptimize(text);
  }
  set_label(state);
}

void BM_snprintf_7G(benchmark::State& state) {
  const std::vector<float>& values = values_of(state);
  std::size_t i = 0;
  char buffer[32];
  for (auto _ : state) {
    // The longest results, such as -1.234567E-38, take 13 characters, well within the buffer.
    int size = std::snprintf(buffer, sizeof buffer, "%.7G", values[i++ % set_size]);
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(buffer);
  }
  set_label(state);
}

// Without a precision, to_chars writes the fewest digits that read back as the same single, so its
// digit count varies with the value.
void BM_to_chars_shortest(benchmark::State& state) {
  const std::vector<float>& values = values_of(state);
  std::size_t i = 0;
  char buffer[32];
  for (auto _ : state) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, values[i++ % set_size]);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(buffer);
  }
  set_label(state);
}

// Seven significant digits, as in the snprintf benchmark, which makes these two directly
// comparable.
void BM_to_chars_general_7(benchmark::State& state) {
  const std::vector<float>& values = values_of(state);
  std::size_t i = 0;
  char buffer[32];
  for (auto _ : state) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, values[i++ % set_size],
                                std::chars_format::general, 7);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(buffer);
  }
  set_label(state);
}

// Argument 0 selects the random set and 1 the everyday set.
BENCHMARK(BM_number_text)->Arg(0)->Arg(1);
BENCHMARK(BM_snprintf_7G)->Arg(0)->Arg(1);
BENCHMARK(BM_to_chars_shortest)->Arg(0)->Arg(1);
BENCHMARK(BM_to_chars_general_7)->Arg(0)->Arg(1);

}  // namespace
