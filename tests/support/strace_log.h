// Runs a program under strace and reads the log into what it did to the files
// of one directory: opens, writes with their bytes, cuts, flushes, renames,
// removals, closes and the exit, in order. Descriptors are followed from their
// open on (dup shares the offset), so every write knows its file and offset.
// Calls that change a file of the directory in a way not listed here (writev,
// fallocate, a shared writable mapping, a link) are collected as unmodelled.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/run_program.h"

namespace tallygen::test {

// flush concerns one open file (fsync, fdatasync); flush_all comes from sync and syncfs and
// carries no handle.
enum class FsOpKind { open, write, truncate, flush, flush_all, rename, unlink, close, exit };

// Handles number the opens of the directory's files from 0 and are not reused, unlike descriptors:
// descriptor 3 opened, closed and opened again gives handles 0 and 1. Only the open carries the
// name, so a later write or flush is tied to its file by looking up the handle.
struct FsOp {
  FsOpKind kind = FsOpKind::exit;
  int handle = -1;           // open, write, truncate, flush, close: the open file acted on
  std::string name{};        // open: the name opened ("." the directory); rename: from; unlink
  std::string to{};          // rename: the new name
  bool directory = false;    // open: the directory itself
  bool create = false;       // open: O_CREAT
  bool exclusive = false;    // open: O_EXCL
  bool cut_on_open = false;  // open: O_TRUNC
  bool at_end = false;       // write: O_APPEND, at the file's end
  long long offset = 0;      // write: where; truncate: the new length
  std::string data{};        // write: the bytes written
  int status = 0;            // exit
  std::string call{};        // the call as a line of a failure message
};

// Entries in `unmodelled` mean that `ops` alone may not account for the state of the directory, so
// a replay should look at both.
struct TracedRun {
  std::string skipped{};  // why nothing could be traced; empty when it was
  int status = -1;        // the program's exit status
  std::vector<FsOp> ops{};
  std::vector<std::string> unmodelled{};
};

// Bytes as a readable line: printable ASCII as it is, the rest escaped.
inline std::string shown(std::string_view bytes) {
  std::string text{};
  // Taken as unsigned, so that bytes from 0x80 up fall through to the escape: E9 becomes \xE9.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return '"' + text + '"';
}

namespace strace_log {

constexpr int at_cwd = AT_FDCWD;

// The arguments and the result stay as raw log text, with quotes, escapes and path notes; unquote,
// descriptor and number decode them where they are used.
struct Call {
  std::string name{};
  std::vector<std::string> args{};
  std::string result{};
};

// Both letter cases count; a character that is no hex digit gives 0.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// A quoted string of the log (with -xx every byte is \xNN); `cut_short` tells
// whether strace left off its end ("..." after the closing quote).
inline std::string unquote(std::string_view token, bool* cut_short = nullptr) {
  std::string bytes{};
  std::size_t i = token.find('"');
  if (i == std::string_view::npos) return bytes;
  // Starts just past the opening quote and stops on the closing one. Escaped quotes are consumed
  // inside the body, so they don't end the loop.
  for (++i; i < token.size() && token[i] != '"';) {
    const char c = token[i++];
    if (c != '\\' || i >= token.size()) {
      bytes += c;
      continue;
    }
    const char e = token[i++];
    switch (e) {
      case 'x':
        // For \x41 this is 4 * 16 + 1 = 65, the letter A.
        bytes += static_cast<char>(hex_value(token[i]) * 16 + hex_value(token[i + 1]));
        i += 2;
        break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 't': bytes += '\t'; break;
      case 'v': bytes += '\v'; break;
      case 'f': bytes += '\f'; break;
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          // Up to two more octal digits follow the first: \101 goes 1, 8, 65. A shorter escape
          // ends at the first character that isn't an octal digit.
          for (int n = 0; n < 2 && i < token.size() && token[i] >= '0' && token[i] <= '7'; ++n)
            value = value * 8 + (token[i++] - '0');
          bytes += static_cast<char>(value);
        } else {
          bytes += e;
        }
    }
  }
  // i stands on the closing quote here, so the text after it begins at i + 1. The min keeps substr
  // from throwing when that quote is missing.
  if (cut_short) *cut_short = token.substr(std::min(i + 1, token.size())).starts_with("...");
  return bytes;
}

// With -y a descriptor is logged as 3</tmp/x>; strtol stops at the '<' and gives 3. The prefix
// test likewise accepts AT_FDCWD with a path note after it.
inline int descriptor(std::string_view token) {
  if (token.starts_with("AT_FDCWD")) return at_cwd;
  return static_cast<int>(std::strtol(std::string(token).c_str(), nullptr, 10));
}

// Base 0 takes decimal as well as 0x numbers, and conversion stops at the first character that
// doesn't fit, so trailing text does no harm.
inline long long number(std::string_view token) {
  return std::strtoll(std::string(token).c_str(), nullptr, 0);
}

// A failed call is logged like "-1 ENOENT (...)". A call without a result, or with "?" as
// exit_group has, does not count as failed.
inline bool failed(const Call& call) { return call.result.starts_with("-"); }

// Splits "a, "b,c", {d, e}, f<g>" at its top-level commas, up to the ')'
// that closes the list; `at` ends past that ')'.
inline std::vector<std::string> split_arguments(std::string_view line, std::size_t& at) {
  std::vector<std::string> args{};
  std::string current{};
  // Counts the open brackets, so that {d, e} stays one argument; quoted text bypasses the count
  // altogether. The list a, "b,c", {d, e} gives three arguments.
  int depth = 0;
  bool quoted = false;
  for (; at < line.size(); ++at) {
    const char c = line[at];
    if (quoted) {
      current += c;
      // The character after a backslash is copied unseen, so that \" does not end the string.
      if (c == '\\' && at + 1 < line.size()) current += line[++at];
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    if (c == ']' || c == '}' || c == '>') --depth;
    // At depth 0 this is the end of the list. Otherwise the same test lowers the depth, which is
    // why ')' is absent from the line above.
    if (c == ')' && depth-- == 0) {
      ++at;
      break;
    }
    if (c == ',' && depth == 0) {
      args.push_back(current);
      current.clear();
      continue;
    }
    // Drops the space after a comma; spaces inside an argument stay.
    if (current.empty() && c == ' ') continue;
    current += c;
  }
  // The last argument has no comma after it, so it is added here; an empty list adds nothing.
  if (!current.empty()) args.push_back(current);
  return args;
}

// "PID name(args) = result"; nothing for signal and exit notices.
inline std::optional<Call> parse_call(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t open = line.find('(', at);
  if (open == std::string_view::npos) return std::nullopt;
  Call call;
  call.name = std::string(line.substr(at, open - at));
  // Notices such as "--- SIGCHLD" have spaces or signs where a call has its name, so they are
  // turned away even when they contain a '('.
  if (call.name.empty() || call.name.find_first_of(" -+<") != std::string::npos)
    return std::nullopt;
  at = open + 1;
  call.args = split_arguments(line, at);
  // Searched from past the ')' on, so that a "= " inside the arguments is not taken for the
  // result. Without one the result stays empty.
  const std::size_t equals = line.find("= ", at);
  if (equals != std::string_view::npos) call.result = std::string(line.substr(equals + 2));
  return call;
}

// Joins "<unfinished ...>" lines with their "<... name resumed>" rest.
inline std::vector<std::string> whole_lines(const std::string& log) {
  std::vector<std::string> lines{};
  // A task can have only one call pending, so its id is enough to find the first half again,
  // however the lines of several tasks interleave.
  std::map<std::string, std::string> unfinished{};  // by process id
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    const std::string pid = line.substr(0, line.find(' '));
    constexpr std::string_view pending = " <unfinished ...>";
    if (line.ends_with(pending)) {
      unfinished[pid] = line.substr(0, line.size() - pending.size());
      continue;
    }
    const std::size_t resumed = line.find(" resumed>");
    if (resumed != std::string::npos && line.find("<... ") != std::string::npos) {
      // The 9 is the length of " resumed>". "7 fsync(3 <unfinished ...>" and later "7 <... fsync
      // resumed>) = 0" join to "7 fsync(3) = 0". The joined line takes the place of the second
      // half, so calls are ordered by when they returned.
      line = unfinished[pid] + line.substr(resumed + 9);
      unfinished.erase(pid);
    }
    lines.push_back(line);
  }
  return lines;
}

// Stands for the open file rather than for a descriptor: duplicates point to the same object, so
// an offset moved through one is seen through the other.
struct OpenFile {
  int handle = -1;
  std::string name{};
  bool directory = false;
  bool append = false;
  long long offset = 0;  // -1: unknown (after a write at the end)
};

// Carries what one pass over the log has learned so far. Only files within `directory` enter
// `descriptors`, so a failed lookup there is how calls on other files get ignored.
struct Reader {
  std::string directory{};  // its full path, as the kernel names it
  std::map<int, std::shared_ptr<OpenFile>> descriptors{};
  int next_handle = 0;
  std::vector<FsOp> ops{};
  std::vector<std::string> unmodelled{};
};

// The pointer is borrowed from the table and may dangle once the descriptor's entry is erased, so
// finish with it first, as on_close does.
inline OpenFile* open_file(Reader& reader, int fd) {
  auto found = reader.descriptors.find(fd);
  return found == reader.descriptors.end() ? nullptr : found->second.get();
}

// The name within the directory that a path argument reaches ("." for the
// directory itself); nothing for a path elsewhere.
inline std::optional<std::string> name_in_directory(Reader& reader, int dirfd, std::string path) {
  // The comparison is textual, so `directory` must be a full path without a trailing slash. Adding
  // "/" to the prefix keeps /tmp/ab from passing as part of /tmp/a; /tmp/a/x/y gives "x/y".
  if (path.starts_with("/")) {
    if (path == reader.directory) return ".";
    if (!path.starts_with(reader.directory + "/")) return std::nullopt;
    path.erase(0, reader.directory.size() + 1);
  } else if (dirfd != at_cwd) {
    const OpenFile* base = open_file(reader, dirfd);
    if (base == nullptr || !base->directory) return std::nullopt;
  }
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.size() > 1 && path.ends_with("/")) path.pop_back();
  if (path.empty() || path == ".") return ".";
  return path;
}

inline void add(Reader& reader, FsOp op) { reader.ops.push_back(std::move(op)); }

inline void on_open(Reader& reader, const Call& call, int dirfd, const std::string& path,
                    const std::string& flags) {
  if (failed(call)) return;
  const int fd = descriptor(call.result);
  // The kernel has just given out this number, so an older entry for it is stale. It must go even
  // when the new file lies elsewhere, or later writes would be credited to the old file.
  reader.descriptors.erase(fd);
  const std::optional<std::string> name = name_in_directory(reader, dirfd, path);
  if (!name) return;
  auto file = std::make_shared<OpenFile>();
  file->handle = reader.next_handle++;
  file->name = *name;
  file->directory = *name == "." || flags.find("O_DIRECTORY") != std::string::npos;
  file->append = flags.find("O_APPEND") != std::string::npos;
  // From here on, calls on this descriptor are recognised as acting on the directory.
  reader.descriptors[fd] = file;
  FsOp op{.kind = FsOpKind::open, .handle = file->handle, .name = *name};
  op.directory = file->directory;
  op.create = flags.find("O_CREAT") != std::string::npos;
  op.exclusive = flags.find("O_EXCL") != std::string::npos;
  op.cut_on_open = flags.find("O_TRUNC") != std::string::npos;
  op.call = call.name + " " + *name + (op.create ? " (create)" : "");
  add(reader, std::move(op));
}

inline void on_write(Reader& reader, const Call& call, int fd, const std::string& buffer,
                     std::optional<long long> at) {
  OpenFile* file = open_file(reader, fd);
  if (file == nullptr || failed(call)) return;
  bool cut_short = false;
  std::string data = unquote(buffer, &cut_short);
  // The result, not the requested count, says what reached the file: a write of 10 bytes that
  // returns 4 keeps only the first 4.
  const auto written = static_cast<std::size_t>(number(call.result));
  if (cut_short && data.size() < written)
    reader.unmodelled.push_back(call.name + " on " + file->name + ": the log cut its bytes short");
  data.resize(std::min(data.size(), written));
  FsOp op{.kind = FsOpKind::write, .handle = file->handle};
  op.at_end = file->append;
  // pwrite64 brings its own offset and leaves the file's alone. A plain write starts at the file's
  // offset and advances it: 5 bytes at 10 leave it at 15. In append mode the place isn't known
  // from the log, so the offset becomes -1.
  if (at) {
    op.offset = *at;
  } else {
    if (!file->append && file->offset < 0)
      reader.unmodelled.push_back("write on " + file->name + " at an unknown offset");
    op.offset = file->offset;
    file->offset = file->append ? -1 : file->offset + static_cast<long long>(written);
  }
  op.call = call.name + " " + file->name +
            (op.at_end ? " at its end" : " at " + std::to_string(op.offset)) + ": " +
            std::to_string(data.size()) + " bytes " + shown(data);
  // Moved only now, since the message above still needs the bytes.
  op.data = std::move(data);
  add(reader, std::move(op));
}

// Serves the calls that need just a descriptor. For ftruncate(3, 100) the op's offset is the new
// length, 100; the open file's own offset stays, as it does in the kernel.
inline void on_handle_op(Reader& reader, const Call& call, FsOpKind kind) {
  OpenFile* file = open_file(reader, descriptor(call.args.at(0)));
  if (file == nullptr || failed(call)) return;
  FsOp op{.kind = kind, .handle = file->handle};
  op.call = call.name + " " + file->name;
  if (kind == FsOpKind::truncate) {
    op.offset = number(call.args.at(1));
    op.call += " to " + std::to_string(op.offset);
  }
  add(reader, std::move(op));
}

inline void on_rename(Reader& reader, const Call& call, int from_dir, const std::string& from,
                      int to_dir, const std::string& to) {
  if (failed(call)) return;
  const auto old_name = name_in_directory(reader, from_dir, unquote(from));
  const auto new_name = name_in_directory(reader, to_dir, unquote(to));
  // With both names elsewhere the call is of no interest. With one of them inside, a file enters
  // or leaves the directory, which a rename op can't express.
  if (!old_name && !new_name) return;
  if (!old_name || !new_name) {
    reader.unmodelled.push_back(call.name + " across the directory's bounds");
    return;
  }
  // Open files keep the name they were opened under; their handle still ties later writes to them.
  FsOp op{.kind = FsOpKind::rename, .name = *old_name, .to = *new_name};
  op.call = call.name + " " + *old_name + " -> " + *new_name;
  add(reader, std::move(op));
}

inline void on_unlink(Reader& reader, const Call& call, int dirfd, const std::string& path) {
  if (failed(call)) return;
  const auto name = name_in_directory(reader, dirfd, unquote(path));
  if (!name) return;
  // Descriptors of the removed file stay in the table, since a file can still be written after its
  // name is gone.
  add(reader, FsOp{.kind = FsOpKind::unlink, .name = *name, .call = call.name + " " + *name});
}

// Doesn't ask whether the call failed, because Linux frees the descriptor even when close reports
// an I/O error. Among duplicates, each close gives an op with the same handle.
inline void on_close(Reader& reader, const Call& call) {
  const int fd = descriptor(call.args.at(0));
  OpenFile* file = open_file(reader, fd);
  if (file == nullptr) return;
  add(reader, FsOp{.kind = FsOpKind::close, .handle = file->handle, .call = "close " + file->name});
  reader.descriptors.erase(fd);
}

inline void on_dup(Reader& reader, const Call& call) {
  if (failed(call)) return;
  const int to = descriptor(call.result);
  // dup2 and dup3 silently close what the target number held, so the old entry goes before the
  // shared one is set. Copying the shared_ptr is what makes both numbers share one offset.
  reader.descriptors.erase(to);
  auto found = reader.descriptors.find(descriptor(call.args.at(0)));
  if (found != reader.descriptors.end()) reader.descriptors[to] = found->second;
}

inline bool is_one_of(const std::string& name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names)
    if (name == candidate) return true;
  return false;
}

// Whether any quoted path among the arguments reaches the directory.
inline bool names_a_file(Reader& reader, const Call& call) {
  // Only arguments that start with a quote are paths here. Relative ones are resolved from the
  // current directory, which suits calls that take no directory descriptor.
  for (const std::string& arg : call.args)
    if (arg.starts_with("\"") && name_in_directory(reader, at_cwd, unquote(arg))) return true;
  return false;
}

inline bool on_a_file(Reader& reader, const std::string& arg) {
  return open_file(reader, descriptor(arg)) != nullptr;
}

// A call that changes a file of the directory in a way the replay does not
// model, or moves the program to another directory.
inline void check_unmodelled(Reader& reader, const Call& call) {
  if (failed(call) || call.args.empty()) return;
  const std::string& name = call.name;
  const auto& a = call.args;
  // These are reported wherever their paths lead, as the arguments aren't resolved. The tests
  // below set the flag for other names.
  bool unmodelled =
      is_one_of(name, {"chdir", "fchdir", "linkat", "symlinkat", "mkdirat", "mknodat", "openat2"});
  if (is_one_of(name, {"writev", "pwritev", "pwritev2", "fallocate", "sync_file_range"}))
    unmodelled = on_a_file(reader, a[0]);
  // The file written to is the first argument of sendfile but the third of copy_file_range.
  if (is_one_of(name, {"copy_file_range", "sendfile"}) && a.size() >= 2)
    unmodelled = on_a_file(reader, a[name == "sendfile" ? 0 : 2]);
  if (name == "splice" && a.size() >= 3) unmodelled = on_a_file(reader, a[2]);
  // Only a mapping both shared and writable can change the file; a private one keeps its changes
  // in memory.
  if (name == "mmap" && a.size() >= 5)
    unmodelled = on_a_file(reader, a[4]) && a[2].find("PROT_WRITE") != std::string::npos &&
                 a[3].find("MAP_SHARED") != std::string::npos;
  if (is_one_of(name, {"truncate", "link", "symlink", "mkdir", "mknod", "rmdir"}))
    unmodelled = names_a_file(reader, call);
  if (name == "unlinkat" && a.size() >= 3 && a[2].find("AT_REMOVEDIR") != std::string::npos)
    unmodelled = true;
  // An exchange swaps two names, while a rename op describes a move in one direction.
  if (name == "renameat2" && a.size() >= 5 && a[4].find("RENAME_EXCHANGE") != std::string::npos)
    unmodelled = true;
  if (unmodelled) reader.unmodelled.push_back(name + "(" + a[0] + ", ...)");
}

// Turns one call into at most one op, or just an update of the table. A call may both be reported
// as unmodelled and give an op, as unlinkat with AT_REMOVEDIR does. The size checks let a line
// with too few arguments pass without effect.
inline void read_call(Reader& reader, const Call& call) {
  const std::string& name = call.name;
  const auto& a = call.args;
  check_unmodelled(reader, call);
  if (name == "openat" && a.size() >= 3)
    return on_open(reader, call, descriptor(a[0]), unquote(a[1]), a[2]);
  if (name == "open" && a.size() >= 2) return on_open(reader, call, at_cwd, unquote(a[0]), a[1]);
  // creat has no flags argument, so the flags of the equivalent open are supplied.
  if (name == "creat" && !a.empty())
    return on_open(reader, call, at_cwd, unquote(a[0]), "O_CREAT|O_WRONLY|O_TRUNC");
  if (name == "write" && a.size() >= 2) return on_write(reader, call, descriptor(a[0]), a[1], {});
  if (name == "pwrite64" && a.size() >= 4)
    return on_write(reader, call, descriptor(a[0]), a[1], number(a[3]));
  // Reads give no op but move the shared offset: after reading 4 bytes from the start, a plain
  // write lands at 4. An unknown offset stays unknown.
  if ((name == "read" || name == "readv") && !a.empty()) {
    OpenFile* file = open_file(reader, descriptor(a[0]));
    if (file && !failed(call) && file->offset >= 0) file->offset += number(call.result);
    return;
  }
  if (name == "lseek" && !a.empty()) {
    OpenFile* file = open_file(reader, descriptor(a[0]));
    // The result is the absolute position whatever the call measured from, so it also makes an
    // unknown offset known again.
    if (file && !failed(call)) file->offset = number(call.result);
    return;
  }
  if (name == "ftruncate") return on_handle_op(reader, call, FsOpKind::truncate);
  if (name == "fsync" || name == "fdatasync") return on_handle_op(reader, call, FsOpKind::flush);
  if ((name == "syncfs" || name == "sync") && !failed(call))
    return add(reader, FsOp{.kind = FsOpKind::flush_all, .call = name});
  if (name == "rename" && a.size() >= 2) return on_rename(reader, call, at_cwd, a[0], at_cwd, a[1]);
  if ((name == "renameat" || name == "renameat2") && a.size() >= 4)
    return on_rename(reader, call, descriptor(a[0]), a[1], descriptor(a[2]), a[3]);
  if (name == "unlink" && !a.empty()) return on_unlink(reader, call, at_cwd, a[0]);
  if (name == "unlinkat" && a.size() >= 2) return on_unlink(reader, call, descriptor(a[0]), a[1]);
  if (name == "close" && !a.empty()) return on_close(reader, call);
  if ((name == "dup" || name == "dup2" || name == "dup3") && !a.empty())
    return on_dup(reader, call);
  // The prefix also covers F_DUPFD_CLOEXEC. The new descriptor is the call's result, as with dup.
  if (name == "fcntl" && a.size() >= 2 && a[1].starts_with("F_DUPFD")) return on_dup(reader, call);
  if (name == "exit_group" && !a.empty()) {
    const int status = static_cast<int>(number(a[0]));
    add(reader, FsOp{.kind = FsOpKind::exit,
                     .status = status,
                     .call = "exit_group " + std::to_string(status)});
  }
}

}  // namespace strace_log

// The operations on the files of `directory` (its full path) that a log of
// `strace -f -y -xx` records.
inline TracedRun read_strace_log(const std::string& log, const std::string& directory) {
  // Works on the text alone. `skipped` and `status` keep their defaults; traced_run sets them from
  // what it saw of the process.
  strace_log::Reader reader;
  reader.directory = directory;
  for (const std::string& line : strace_log::whole_lines(log))
    if (auto call = strace_log::parse_call(line)) strace_log::read_call(reader, *call);
  return {.ops = std::move(reader.ops), .unmodelled = std::move(reader.unmodelled)};
}

// Gives a full path because execve does not search PATH, or an empty string when strace is in none
// of these folders.
inline std::string strace_program() {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(folder) + "/strace";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A file that can't be opened reads as empty, which traced_run counts on when strace left no log.
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `program` in `directory` under strace, standard input a file holding
// `input`, standard output a file; gives the operations on the directory's
// files, or why it could not trace. `strace_options` go to strace before the
// program (a fault to inject, say).
inline TracedRun traced_run(const std::string& program, const std::filesystem::path& directory,
                            const std::string& input,
                            const std::vector<std::string>& strace_options = {}) {
  TracedRun run;
  const std::string strace = strace_program();
  if (strace.empty()) {
    run.skipped = "strace is not installed (apt-get install strace)";
    return run;
  }
  const std::string where = std::filesystem::canonical(directory).string();
  TempDir scratch;
  scratch.write("input", input);
  const std::string log = (scratch.path / "log").string();
  std::vector<std::string> args = {
      strace,  "-f",  "-y",
      "-qq",   "-xx", "-s",
      "65536", "-e",  "trace=%file,%desc,fsync,fdatasync,syncfs,sync,rename,ftruncate,exit_group",
      "-o",    log};
  args.insert(args.end(), strace_options.begin(), strace_options.end());
  args.push_back(program);
  // LeakSanitizer cannot run under a tracer: a sanitizer build checks its
  // leaks in the runs that are not traced.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                  "ASAN_OPTIONS=detect_leaks=0"};
  std::vector<char*> argv, envp;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string in_path = (scratch.path / "input").string();
  const std::string out_path = (scratch.path / "output").string();
  const std::string err_path = (scratch.path / "errors").string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(where.c_str()) != 0)
      ::_exit(126);
    ::execve(strace.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int raw = 0;
  const auto give_up = std::chrono::steady_clock::now() + outer_limit;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string log_text = file_text(log);
  TracedRun read = read_strace_log(log_text, where);
  read.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  const bool exit_seen = !read.ops.empty() && read.ops.back().kind == FsOpKind::exit;
  if (!exit_seen && log_text.find("execve(") == std::string::npos)
    read.skipped = "strace could not trace the program here: " + file_text(err_path);
  return read;
}

}  // namespace tallygen::test
