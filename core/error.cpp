#include "core/error.h"

namespace tallygen::core {
namespace {

struct Message {
  int number;
  std::string_view text;
};

constexpr Message messages[] = {
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

}  // namespace

std::string_view error_message(int number) {
  for (const Message& m : messages)
    if (m.number == number) return m.text;
  return "Unprintable error";
}

std::uint32_t place_of(std::string_view file, unsigned line) {
  // FNV-1a over the file's base name and the line: independent of where the
  // tree was built, and the same in every run of the same build.
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](unsigned char byte) { hash = (hash ^ byte) * 16777619u; };
  for (char c : file) mix(static_cast<unsigned char>(c));
  for (; line != 0; line >>= 8) mix(line & 0xFF);
  return hash;
}

void raise_error(int number, const char* file, unsigned line) {
  throw RunError{number, place_of(file, line)};
}

}  // namespace tallygen::core
