// A disk that may lose what was not flushed, for replaying recorded file
// operations up to a power cut.
//
// Each file (inode) keeps its durable bytes and the changes made since its
// last flush; the directory keeps its durable map of names and the name
// changes (create, rename, unlink) since its last flush.
// - fsync or fdatasync of a file makes its bytes and size durable;
// - fsync of the directory makes its map durable; syncfs makes everything so.
// After a power cut:
// - a file holds its durable bytes with a first run of its unflushed changes
//   applied, in order (none, some, or all); the last change of that run may
//   be torn, as ext4 in data=ordered mode can leave an unflushed append: of a
//   write only a prefix of its bytes arrived, or the new size arrived and the
//   bytes did not (NUL bytes up to the new end);
// - the directory holds its durable map with a first run of its unflushed
//   name changes applied: each rename is atomic, and they reach the disk in
//   the order they were made.
// A file's fate and the directory's are chosen independently. A flush of a
// new file does not make its name durable: only the directory's flush does.
#pragma once
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/strace_log.h"

namespace tallygen::test {

using DirectoryState = std::map<std::string, std::string>;  // name -> bytes

struct ContentChange {
  bool cut = false;  // a cut to `offset`; else a write of `data` at `offset`
  long long offset = 0;
  std::string data{};
};

struct ModelFile {
  std::string durable{};
  std::string current{};
  std::vector<ContentChange> unflushed{};
};

struct NameChange {
  FsOpKind kind = FsOpKind::open;  // open: a name created; rename; unlink
  std::string name{};
  std::string to{};
  int file = -1;
};

inline constexpr int directory_handle = -1;  // what a handle on the directory maps to

struct CrashDisk {
  std::vector<ModelFile> files{};
  std::map<std::string, int> names{};          // the directory now
  std::map<std::string, int> durable_names{};  // what its last flush made durable
  std::vector<NameChange> unflushed_names{};
  std::map<int, int> handles{};  // open handle -> file, or directory_handle
};

inline CrashDisk disk_holding(const DirectoryState& state) {
  CrashDisk disk;
  for (const auto& [name, bytes] : state) {
    disk.names[name] = static_cast<int>(disk.files.size());
    disk.files.push_back({.durable = bytes, .current = bytes});
  }
  disk.durable_names = disk.names;
  return disk;
}

inline void apply_change(std::string& bytes, const ContentChange& change) {
  const auto at = static_cast<std::size_t>(change.offset);
  if (change.cut) {
    bytes.resize(at, '\0');
    return;
  }
  if (bytes.size() < at + change.data.size()) bytes.resize(at + change.data.size(), '\0');
  bytes.replace(at, change.data.size(), change.data);
}

inline void change_file(ModelFile& file, ContentChange change) {
  apply_change(file.current, change);
  file.unflushed.push_back(std::move(change));
}

inline void make_durable(ModelFile& file) {
  file.durable = file.current;
  file.unflushed.clear();
}

inline void change_name(CrashDisk& disk, NameChange change) {
  if (change.kind == FsOpKind::open) disk.names[change.name] = change.file;
  if (change.kind == FsOpKind::rename) {
    disk.names[change.to] = disk.names.at(change.name);
    disk.names.erase(change.name);
  }
  if (change.kind == FsOpKind::unlink) disk.names.erase(change.name);
  disk.unflushed_names.push_back(std::move(change));
}

// The file an open handle acts on; -1 when the handle is unknown or the directory.
inline int file_of(const CrashDisk& disk, int handle) {
  auto found = disk.handles.find(handle);
  return found == disk.handles.end() ? -1 : found->second;
}

// Replays one operation; a text when the log and the model disagree (an open
// of a name the model does not hold, a write on an unknown handle).
inline std::string replay(CrashDisk& disk, const FsOp& op) {
  switch (op.kind) {
    case FsOpKind::open: {
      if (op.directory) {
        disk.handles[op.handle] = directory_handle;
        return {};
      }
      auto found = disk.names.find(op.name);
      if (found != disk.names.end() && op.create && op.exclusive)
        return op.call + ": the model already holds that name";
      if (found == disk.names.end()) {
        if (!op.create) return op.call + ": the model holds no such name";
        const int file = static_cast<int>(disk.files.size());
        disk.files.push_back({});
        change_name(disk, {.kind = FsOpKind::open, .name = op.name, .file = file});
        found = disk.names.find(op.name);
      }
      disk.handles[op.handle] = found->second;
      if (op.cut_on_open) change_file(disk.files[found->second], {.cut = true, .offset = 0});
      return {};
    }
    case FsOpKind::write:
    case FsOpKind::truncate: {
      const int file = file_of(disk, op.handle);
      if (file < 0) return op.call + ": not a file the model holds";
      ModelFile& target = disk.files[file];
      if (op.kind == FsOpKind::truncate)
        change_file(target, {.cut = true, .offset = op.offset});
      else
        change_file(target, {.offset = op.at_end ? static_cast<long long>(target.current.size())
                                                 : op.offset,
                             .data = op.data});
      return {};
    }
    case FsOpKind::flush: {
      auto found = disk.handles.find(op.handle);
      if (found == disk.handles.end()) return op.call + ": unknown handle";
      if (found->second == directory_handle) {
        disk.durable_names = disk.names;
        disk.unflushed_names.clear();
      } else {
        make_durable(disk.files[found->second]);
      }
      return {};
    }
    case FsOpKind::flush_all:
      for (ModelFile& file : disk.files) make_durable(file);
      disk.durable_names = disk.names;
      disk.unflushed_names.clear();
      return {};
    case FsOpKind::rename:
      if (!disk.names.contains(op.name)) return op.call + ": the model holds no such name";
      change_name(disk, {.kind = FsOpKind::rename, .name = op.name, .to = op.to});
      return {};
    case FsOpKind::unlink:
      if (!disk.names.contains(op.name)) return op.call + ": the model holds no such name";
      change_name(disk, {.kind = FsOpKind::unlink, .name = op.name});
      return {};
    case FsOpKind::close: disk.handles.erase(op.handle); return {};
    case FsOpKind::exit: return {};
  }
  return {};
}

inline void add_once(std::vector<std::string>& list, std::string bytes) {
  if (std::find(list.begin(), list.end(), bytes) == list.end()) list.push_back(std::move(bytes));
}

// The bytes a file may hold after a power cut.
inline std::vector<std::string> contents_after_power_cut(const ModelFile& file) {
  std::vector<std::string> contents = {file.durable};
  std::string bytes = file.durable;
  for (const ContentChange& change : file.unflushed) {
    if (!change.cut) {
      for (std::size_t arrived = 0; arrived < change.data.size(); ++arrived) {
        std::string torn = bytes;
        apply_change(torn, {.offset = change.offset, .data = change.data.substr(0, arrived)});
        add_once(contents, std::move(torn));
      }
      const auto end = static_cast<std::size_t>(change.offset) + change.data.size();
      if (end > bytes.size()) {
        std::string size_only = bytes;
        size_only.resize(end, '\0');
        add_once(contents, std::move(size_only));
      }
    }
    apply_change(bytes, change);
    add_once(contents, bytes);
  }
  return contents;
}

// The directory's possible maps after a power cut: the durable one with each
// first run of the unflushed name changes applied.
inline std::vector<std::map<std::string, int>> names_after_power_cut(const CrashDisk& disk) {
  std::vector<std::map<std::string, int>> maps = {disk.durable_names};
  std::map<std::string, int> names = disk.durable_names;
  for (const NameChange& change : disk.unflushed_names) {
    if (change.kind == FsOpKind::open) names[change.name] = change.file;
    if (change.kind == FsOpKind::rename && names.contains(change.name)) {
      names[change.to] = names.at(change.name);
      names.erase(change.name);
    }
    if (change.kind == FsOpKind::unlink) names.erase(change.name);
    maps.push_back(names);
  }
  return maps;
}

// Every state the directory's files may be left in by a power cut now.
inline std::set<DirectoryState> states_after_power_cut(const CrashDisk& disk) {
  std::vector<std::vector<std::string>> contents(disk.files.size());
  for (std::size_t i = 0; i < disk.files.size(); ++i)
    contents[i] = contents_after_power_cut(disk.files[i]);
  std::set<DirectoryState> states;
  for (const auto& names : names_after_power_cut(disk)) {
    std::vector<int> named;  // each file once, however many names it has
    for (const auto& [name, file] : names)
      if (std::find(named.begin(), named.end(), file) == named.end()) named.push_back(file);
    std::vector<std::size_t> choice(named.size(), 0);  // an odometer over the files' contents
    for (;;) {
      DirectoryState state;
      for (const auto& [name, file] : names) {
        const auto slot = std::find(named.begin(), named.end(), file) - named.begin();
        state[name] = contents[file][choice[slot]];
      }
      states.insert(std::move(state));
      std::size_t digit = 0;
      while (digit < named.size() && ++choice[digit] == contents[named[digit]].size())
        choice[digit++] = 0;
      if (digit == named.size()) break;
    }
  }
  return states;
}

// What the directory holds now, as the running system sees it.
inline DirectoryState current_state(const CrashDisk& disk) {
  DirectoryState state;
  for (const auto& [name, file] : disk.names) state[name] = disk.files[file].current;
  return state;
}

}  // namespace tallygen::test
