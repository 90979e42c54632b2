// Whether the tests and the program are built with AddressSanitizer, whose
// runtime sets handlers of its own (SIGSEGV, SIGBUS, SIGFPE) before main and
// cannot check leaks in a traced process.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TALLYGEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALLYGEN_ASAN 1
#endif
#endif

namespace tallygen::test {
#ifdef TALLYGEN_ASAN
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif
}  // namespace tallygen::test
