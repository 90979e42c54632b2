#include "files/file_names.h"

#include "core/error.h"
#include "platform/ascii.h"
#include "platform/os_files.h"

namespace tallygen::files {
namespace {

using platform::ascii_upper;

constexpr std::string_view device_names[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2",
                                             "LPT1", "LPT2", "LPT3", "PIPE"};
constexpr std::string_view forbidden_characters = "\"+,:;<=>[]|";

constexpr std::size_t max_name_length = 8;
constexpr std::size_t max_extension_length = 3;

[[noreturn]] void bad_file_name() { core::raise_error(64); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool forbidden(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         forbidden_characters.find(c) != std::string_view::npos;
}

bool is_pattern(std::string_view part) {
  return part.find_first_of("*?") != std::string_view::npos;
}

// The path as it is built: the directory it starts from, taken as the system
// reports it, and the parts that come from the name, each as "/PART".
struct Path {
  std::string base;  // no closing '/'; empty for the root
  std::string built;
  int climbs = 0;  // parts of the starting directory that ".." removed
};

std::string current_directory() {
  std::string directory;
  if (!platform::file_ops().current_directory(directory)) core::raise_error(68);
  while (!directory.empty() && directory.back() == '/') directory.pop_back();
  return directory;
}

// ".." removes the part before it, which may belong to the starting directory.
void remove_last_part(Path& path) {
  const bool from_base = path.built.empty();
  std::string& from = from_base ? path.base : path.built;
  if (from.empty()) bad_file_name();
  from.resize(from.rfind('/'));
  if (from_base) ++path.climbs;
}

// The path from the current directory: one ".." for each part of it that was
// removed, then the parts built from the name.
std::string path_from_here(const Path& path) {
  std::string here;
  for (int i = 0; i < path.climbs; ++i) here.append(i ? "/.." : "..");
  here.append(path.built, here.empty() && !path.built.empty() ? 1 : 0);
  return here.empty() ? "." : here;
}

// One part of a name in the 8.3 form:
// 1. Every character is checked; a forbidden one raises 64.
// 2. Letters a to z are upper-cased, every other byte is kept.
// 3. The first '.' begins the extension; a second one raises 64.
// 4. At most 8 characters before the extension; a ninth begins the extension,
//    with a '.' put in before it (a later '.' is then a second one).
// 5. At most 3 characters of extension; the rest of the part is dropped.
//    An empty extension leaves no '.'.
std::string part_in_8_3(std::string_view part) {
  std::string out;
  std::size_t name_length = 0, extension_length = 0;
  bool in_extension = false;
  for (char c : part) {
    if (forbidden(c)) bad_file_name();
    if (c == '.') {
      if (in_extension) bad_file_name();
      in_extension = true;
      continue;
    }
    if (!in_extension && name_length == max_name_length) in_extension = true;
    if (!in_extension) {
      out.push_back(ascii_upper(c));
      ++name_length;
    } else if (extension_length < max_extension_length) {
      if (extension_length == 0) out.push_back('.');
      out.push_back(ascii_upper(c));
      ++extension_length;
    }
  }
  return out;
}

// Adds one part of the name to the path; returns whether it named a file or
// directory (true) or was "." or ".." (false).
bool add_part(Path& path, std::string_view part) {
  if (part.empty()) bad_file_name();  // two separators in a row, or one at the end
  if (part == ".") return false;
  if (part == "..") {
    remove_last_part(path);
    return false;
  }
  if (part.front() == '.') bad_file_name();  // ".X", "..X", "..."
  path.built.push_back('/');
  path.built += part_in_8_3(part);
  if (path.built.size() > max_built_path) bad_file_name();
  return true;
}

}  // namespace

bool is_device_name(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return false;
  const char head[] = {ascii_upper(name[0]), ascii_upper(name[1]), ascii_upper(name[2]),
                       ascii_upper(name[3])};
  for (std::string_view device : device_names)
    if (device == std::string_view(head, 4)) return true;
  return false;
}

// 1. A drive prefix "X:" is taken off; there is one drive, the current directory's.
// 2. A name that does not begin with '\' or '/' starts from the current directory
//    (68 "Device unavailable" when it cannot be had); one that does starts at the root.
// 3. The parts between separators ('\' and '/' alike) are added one by one, in the 8.3 form;
//    "." is removed and ".." removes the part before it.
// 4. The parts built from the name may not exceed 129 characters.
// 5. '*' and '?' in the last part make it a pattern, which names no file: 64.
// 6. The system's calls take a relative name from the current directory, so
//    that its depth does not matter.
FileName normalise_file_name(std::string_view name, std::string& here) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  Path path;
  const bool relative = rest.empty() || !is_separator(rest.front());
  if (relative) {
    if (here.empty()) here = current_directory();
    path.base = here;
  } else
    rest.remove_prefix(1);

  bool last_is_file = false;
  std::string_view last_part;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    last_part = rest.substr(0, end);
    last_is_file = add_part(path, last_part);
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) bad_file_name();  // a name that ends in a separator names no file
  }
  if (last_is_file && is_pattern(last_part)) bad_file_name();

  FileName result{path.base + path.built, {}};
  if (result.full.empty()) result.full.push_back('/');  // the root itself
  result.from_here = relative ? path_from_here(path) : result.full;
  return result;
}

FileName normalise_file_name(std::string_view name) {
  std::string here;
  return normalise_file_name(name, here);
}

}  // namespace tallygen::files
