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

// ".." removes the part before it, which may belong to the starting
// directory; false when there is none.
bool remove_last_part(Path& path) {
  const bool from_base = path.built.empty();
  std::string& from = from_base ? path.base : path.built;
  if (from.empty()) return false;
  from.resize(from.rfind('/'));
  if (from_base) ++path.climbs;
  return true;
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
// 1. Every character is checked; a forbidden one makes the name bad.
// 2. Letters a to z are upper-cased, every other byte is kept.
// 3. The first '.' begins the extension; a second one makes the name bad.
// 4. At most 8 characters before the extension; a ninth begins the extension,
//    with a '.' put in before it (a later '.' is then a second one).
// 5. At most 3 characters of extension; the rest of the part is dropped.
//    An empty extension leaves no '.'.
// False for a bad name.
bool add_part_in_8_3(std::string_view part, std::string& out) {
  std::size_t name_length = 0, extension_length = 0;
  bool in_extension = false;
  for (char c : part) {
    if (forbidden(c)) return false;
    if (c == '.') {
      if (in_extension) return false;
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
  return true;
}

enum class Part : unsigned char { named, moved, bad };

// Adds one part of the name to the path: a file or directory named, "." or
// ".." moved along the path, or a bad name.
Part add_part(Path& path, std::string_view part) {
  if (part.empty()) return Part::bad;  // two separators in a row, or one at the end
  if (part == ".") return Part::moved;
  if (part == "..") return remove_last_part(path) ? Part::moved : Part::bad;
  if (part.front() == '.') return Part::bad;  // ".X", "..X", "..."
  path.built.push_back('/');
  if (!add_part_in_8_3(part, path.built)) return Part::bad;
  return path.built.size() > max_built_path ? Part::bad : Part::named;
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
std::optional<FileName> valid_file_name(std::string_view name, std::string& here) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  Path path;
  const bool relative = rest.empty() || !is_separator(rest.front());
  if (relative) {
    if (here.empty()) here = current_directory();
    path.base = here;
  } else
    rest.remove_prefix(1);

  Part last = Part::moved;
  std::string_view last_part;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    last_part = rest.substr(0, end);
    last = add_part(path, last_part);
    if (last == Part::bad) return std::nullopt;
    if (end == rest.size()) break;
    rest.remove_prefix(end + 1);
    if (rest.empty()) return std::nullopt;  // a name that ends in a separator names no file
  }
  if (last == Part::named && is_pattern(last_part)) return std::nullopt;

  FileName result{path.base + path.built, {}};
  if (result.full.empty()) result.full.push_back('/');  // the root itself
  result.from_here = relative ? path_from_here(path) : result.full;
  return result;
}

FileName normalise_file_name(std::string_view name, std::string& here) {
  std::optional<FileName> valid = valid_file_name(name, here);
  if (!valid) core::raise_error(64);
  return *valid;
}

FileName normalise_file_name(std::string_view name) {
  std::string here;
  return normalise_file_name(name, here);
}

}  // namespace tallygen::files
