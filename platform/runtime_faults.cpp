// What the C++ library does on a fault of the program itself, defined here so
// that the static program carries none of the parts the library's own versions
// bring along: an exception that nothing catches ends the process with one
// short line, without the demangler that would name its type, and a failed
// check of a standard container ends it alike, without the exception classes
// that carry a message (their strings, message catalogues and random device).
// Running out of memory still throws std::bad_alloc, which the runner reports.
// The process ends by SIGABRT, so a terminal in use is restored first. Linked
// into the program only: the tests keep the library's versions.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace {

[[noreturn]] void end_by_fault(const char* what) {
  constexpr char prefix[] = "tallygen: internal fault: ";
  ssize_t ignored = ::write(STDERR_FILENO, prefix, sizeof prefix - 1);
  ignored = ::write(STDERR_FILENO, what, std::strlen(what));
  ignored = ::write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  std::abort();
}

}  // namespace

namespace __gnu_cxx {

// std::terminate()'s handler unless another is set.
void __verbose_terminate_handler() { end_by_fault("terminate called"); }

}  // namespace __gnu_cxx

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_exception() { end_by_fault("bad exception"); }
void __throw_bad_cast() { end_by_fault("bad cast"); }
void __throw_bad_typeid() { end_by_fault("bad typeid"); }
void __throw_logic_error(const char* what) { end_by_fault(what); }
void __throw_domain_error(const char* what) { end_by_fault(what); }
void __throw_invalid_argument(const char* what) { end_by_fault(what); }
void __throw_length_error(const char* what) { end_by_fault(what); }
void __throw_out_of_range(const char* what) { end_by_fault(what); }
void __throw_out_of_range_fmt(const char* format, ...) { end_by_fault(format); }
void __throw_runtime_error(const char* what) { end_by_fault(what); }
void __throw_range_error(const char* what) { end_by_fault(what); }
void __throw_overflow_error(const char* what) { end_by_fault(what); }
void __throw_underflow_error(const char* what) { end_by_fault(what); }

}  // namespace std
