// The benchmarks' --compare=PATH: another build of the program (the one
// before a change, say) to measure beside this build's in the same run.
#pragma once
#include <string>
#include <string_view>

// Takes --compare=PATH out of the arguments: the program to measure beside
// this build's, empty when none is given.
inline std::string compared_program(int& argc, char** argv) {
  constexpr std::string_view flag = "--compare=";
  std::string path;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(flag))
      path = argument.substr(flag.size());
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  return path;
}
