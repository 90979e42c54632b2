// What a standard handle of the test's own process receives while a piece of
// code runs: the handle goes to a temporary file and comes back however the
// code ends.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tallygen::test {

template <class Body>
std::string captured(int handle, Body&& body) {
  std::fflush(nullptr);
  std::FILE* file = std::tmpfile();
  const int saved = ::dup(handle);
  ::dup2(::fileno(file), handle);
  auto put_back = [&] {
    std::fflush(nullptr);
    ::dup2(saved, handle);
    ::close(saved);
  };
  try {
    body();
  } catch (...) {
    put_back();
    std::fclose(file);
    throw;
  }
  put_back();
  std::string bytes;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
  std::fclose(file);
  return bytes;
}

}  // namespace tallygen::test
