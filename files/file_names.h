// File names: the named devices, and the normalisation of a disk file's name
// into the full path used for the system's calls and for telling open files apart.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tallygen::files {

// Whether the name denotes a named device: at least five characters, the
// fifth a ':', the first four (in any case) KYBD, SCRN, CONS, COM1, COM2,
// LPT1, LPT2, LPT3 or PIPE.
bool is_device_name(std::string_view name);

// A disk file's name made whole, with '/' separators.
struct FileName {
  std::string full;       // the full path: what tells open files apart
  std::string from_here;  // the same file as the system's calls take it: from the
                          // current directory unless the name begins at the root
};

// Raises 64 "Bad file name" for a name that breaks the naming rules and 68
// "Device unavailable" when the current directory cannot be had.
FileName normalise_file_name(std::string_view name);
// The same with the current directory's path as `current_directory` holds it:
// asked of the system (and kept there) only while it is empty.
FileName normalise_file_name(std::string_view name, std::string& current_directory);
// The same, with nothing for a name that breaks the naming rules (68 still
// raised when the current directory cannot be had).
std::optional<FileName> valid_file_name(std::string_view name, std::string& current_directory);

// A path's last part, and what comes before it, up to and with its last '/'
// ("" for a name alone).
inline std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
inline std::string_view directory_part(std::string_view path) {
  return path.substr(0, path.size() - base_name(path).size());
}

// Longest path that a name may build (the current directory's own path not counted).
inline constexpr std::size_t max_built_path = 129;

}  // namespace tallygen::files
