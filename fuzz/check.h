// What every fuzz target uses to state its invariants: a broken one names
// itself and stops the run, so libFuzzer keeps the input that broke it.
#pragma once
#include <cstdio>
#include <cstdlib>

// Reference code that should not steer the fuzzer's coverage.
#define CHECKER __attribute__((no_sanitize("coverage")))

#define CHECK(condition)                                                    \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "broken: %s (line %d)\n", #condition, __LINE__); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)
