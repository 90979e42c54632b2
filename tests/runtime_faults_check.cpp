// The program's own ends for faults of the C++ library's checks and for an
// exception that nothing catches (platform/runtime_faults.cpp, linked into the
// program and into this test alone): one short line on standard error, then
// SIGABRT; running out of memory still throws std::bad_alloc.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using ::testing::KilledBySignal;

TEST(RuntimeFaults, AnExceptionNothingCatchesEndsWithOneLine) {
  EXPECT_EXIT(std::terminate(), KilledBySignal(SIGABRT),
              "^tallygen: internal fault: terminate called\n$");
}

TEST(RuntimeFaults, AFailedContainerCheckEndsWithItsMessage) {
  EXPECT_EXIT(
      {
        std::string text = "abc";
        (void)text.at(text.size() + 1);
      },
      KilledBySignal(SIGABRT), "^tallygen: internal fault: basic_string::at: __n .*\n$");
  EXPECT_EXIT(
      {
        std::vector<int> numbers;
        numbers.reserve(numbers.max_size() + 1);
      },
      KilledBySignal(SIGABRT), "^tallygen: internal fault: vector::reserve\n$");
}

TEST(RuntimeFaults, TooLargeAnAllocationStillThrowsBadAlloc) {
  std::allocator<long> allocator;
  EXPECT_THROW((void)allocator.allocate(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

}  // namespace
