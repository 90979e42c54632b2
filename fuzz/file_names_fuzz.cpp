// File names: any name, normalised and opened. The path is the one that the
// naming rules give (a reference built here from parts, compared byte for byte):
// upper-case letters from the name, no forbidden byte, 8.3 parts, under the
// current directory unless ".." climbs. Every refusal is 64, 52 or 68; opening
// (through file calls that only pretend) hands the operating system a path to
// that file, from the current directory for a relative name.
//
// Input: one byte of settings, then the name.
//   bits 0-2  the current directory (7: it cannot be had)
//   bit 3     open for append rather than output
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "files/file_names.h"
#include "files/files.h"
#include "fuzz/check.h"
#include "platform/os_files.h"
#include "support/layers.h"

namespace {
using namespace tallygen;
using platform::FileResult;

const char* const directories[] = {"/",          "/WORK",   "/A/B/C",
                                   "/work/wt/x", "/VOTES/", "/D1/D2/D3/D4/D5/D6/D7/D8",
                                   "/x y/Z.TXT", nullptr};
const char* directory = nullptr;

// ---- File calls that touch no disk ----

std::string opened_path;  // the last path handed to the system
int opened = 0;

bool fake_current_directory(std::string& path) {
  if (directory == nullptr) return false;
  path = directory;
  return true;
}
FileResult fake_open(const char* path, platform::FileAccess) {
  opened_path = path;
  return {100 + ++opened, platform::FileFailure::none};
}
FileResult ok(int) { return {}; }
FileResult fake_write(int, const std::uint8_t*, std::size_t count) {
  return {static_cast<long long>(count), platform::FileFailure::none};
}
FileResult fake_read(int, std::uint8_t*, std::size_t, long long) { return {}; }
FileResult fake_seek(int, long long) { return {}; }
FileResult fake_create(const char*, platform::FileAccess) {
  return {99, platform::FileFailure::none};
}
FileResult fake_flush_directory(const char*, int, int) { return {}; }
platform::DeviceInfo disk_file(int) { return {}; }
FileResult fake_lock(int, platform::LockKind, platform::Deadline) {
  return {1, platform::FileFailure::none};
}

platform::FileOps fake_ops() {
  platform::FileOps ops = platform::real_file_ops;
  ops.open_existing = fake_open;
  ops.create = fake_create;
  ops.close = ok;
  ops.write = fake_write;
  ops.read = fake_read;
  ops.seek = fake_seek;
  ops.size = ok;
  ops.truncate = ok;
  ops.device_info = disk_file;
  ops.flush = ok;
  ops.flush_directory = fake_flush_directory;
  ops.set_raw = ok;
  ops.current_directory = fake_current_directory;
  ops.lock = fake_lock;
  return ops;
}

// The full path of what the system was handed: a relative path taken from the
// current directory, part by part.
std::string resolved(const std::string& handed) {
  if (!handed.empty() && handed[0] == '/') return handed;
  std::string path = directory;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::size_t start = 0;
  while (start <= handed.size()) {
    std::size_t end = handed.find('/', start);
    if (end == std::string::npos) end = handed.size();
    std::string_view part(handed.data() + start, end - start);
    if (part == "..") {
      CHECK(!path.empty());  // a climb above the root is refused before
      path.resize(path.rfind('/'));
    } else if (part != ".") {
      path.append("/").append(part);
    }
    start = end + 1;
  }
  return path.empty() ? "/" : path;
}

// ---- The naming rules, part by part ----

struct Named {
  int error = 0;
  std::string path;
};

bool separator(char c) { return c == '/' || c == '\\'; }
bool forbidden(unsigned char c) {
  return c < 0x20 ||
         std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// One part in the 8.3 form; false for a part the rules refuse.
CHECKER bool eight_three(std::string_view part, std::string& out) {
  std::string name, extension;
  bool dot = false;
  for (char c : part) {
    if (forbidden(static_cast<unsigned char>(c))) return false;
    if (c == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (!dot && name.size() == 8) dot = true;  // the ninth character begins the extension
    if (!dot)
      name.push_back(upper);
    else if (extension.size() < 3)
      extension.push_back(upper);
  }
  out = extension.empty() ? name : name + "." + extension;
  return true;
}

CHECKER Named reference(std::string_view name) {
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  std::vector<std::string> base, parts;
  if (rest.empty() || !separator(rest[0])) {
    if (directory == nullptr) return {68, {}};
    base = split(directory);
  } else {
    rest.remove_prefix(1);
  }
  // The parts of the name, between separators (an empty one is refused).
  std::vector<std::string_view> raw;
  if (!rest.empty()) {
    std::size_t from = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || separator(rest[i])) {
        raw.push_back(rest.substr(from, i - from));
        from = i + 1;
      }
    }
  }
  std::size_t built = 0;  // "/PART" for each part taken from the name
  bool last_is_file = false;
  for (std::string_view part : raw) {
    last_is_file = false;
    if (part.empty()) return {64, {}};
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) {
        built -= parts.back().size() + 1;
        parts.pop_back();
      } else if (!base.empty()) {
        base.pop_back();
      } else {
        return {64, {}};
      }
      continue;
    }
    if (part[0] == '.') return {64, {}};
    std::string shaped;
    if (!eight_three(part, shaped)) return {64, {}};
    parts.push_back(shaped);
    built += shaped.size() + 1;
    if (built > max_built_path) return {64, {}};
    last_is_file = true;
  }
  if (last_is_file && raw.back().find_first_of("*?") != std::string_view::npos) return {64, {}};
  std::string path;
  for (const std::string& part : base) path += "/" + part;
  for (const std::string& part : parts) path += "/" + part;
  return {0, path.empty() ? "/" : path};
}

// The shape of every part that the name built: 1 to 8 characters, then
// optionally "." and 1 to 3 more; no lower-case letter, separator or forbidden byte.
CHECKER void check_shape(const std::string& path, std::string_view name) {
  CHECK(!path.empty() && path[0] == '/');
  std::vector<std::string> parts = split(path), base;
  if (directory != nullptr) base = split(directory);
  std::size_t kept = 0;
  while (kept < parts.size() && kept < base.size() && parts[kept] == base[kept]) ++kept;
  std::size_t built = 0;
  for (std::size_t i = kept; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    built += part.size() + 1;
    std::size_t dot = part.find('.');
    std::size_t stem = dot == std::string::npos ? part.size() : dot;
    CHECK(stem >= 1 && stem <= 8);
    if (dot != std::string::npos) {
      CHECK(part.size() - dot - 1 >= 1 && part.size() - dot - 1 <= 3);
      CHECK(part.find('.', dot + 1) == std::string::npos);
    }
    for (char c : part) {
      CHECK(!forbidden(static_cast<unsigned char>(c)) && c != '\\' && !(c >= 'a' && c <= 'z'));
      // Every character comes from the name (a letter in either case).
      char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      CHECK(c == '.' || name.find(c) != std::string_view::npos ||
            name.find(lower) != std::string_view::npos);
    }
  }
  CHECK(built <= max_built_path);
  // Without "..", a relative name stays under the current directory.
  bool climbs = false;
  for (std::size_t at = name.find(".."); at != std::string_view::npos; at = name.find("..", at + 1))
    climbs = true;
  std::string_view rest = name.size() >= 2 && name[1] == ':' ? name.substr(2) : name;
  bool relative = rest.empty() || !separator(rest[0]);
  if (relative && !climbs) CHECK(kept == base.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  directory = directories[data[0] & 7];
  std::uint16_t mode = data[0] & 8 ? mode_append : mode_output;
  std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
  static const platform::FileOps ops = fake_ops();
  platform::set_file_ops(&ops);

  Named expected = reference(name);
  Named got;
  try {
    got.path = normalise_file_name(name).full;
  } catch (const RunError& error) {
    got.error = error.number;
  }
  CHECK(got.error == 0 || got.error == 64 || got.error == 68);
  CHECK(got.error == expected.error);
  if (got.error == 0) {
    CHECK(got.path == expected.path);
    check_shape(got.path, name);
  }

  // Opening: the same refusals (52 for an empty name, 68 for a named device),
  // else the system is handed the normalised path.
  opened_path.clear();
  int open_error = 0;
  try {
    open_file(name, 4, no_record_length, mode);
  } catch (const RunError& error) {
    open_error = error.number;
  }
  close_all();
  if (name.empty())
    CHECK(open_error == 52);
  else if (is_device_name(name))
    CHECK(open_error == 68);
  else
    CHECK(open_error == got.error);
  if (open_error == 0) CHECK(resolved(opened_path) == got.path);
  platform::set_file_ops(nullptr);
  return 0;
}
