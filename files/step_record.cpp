/*
 * Turns a write step's renames and its one append into a text record ending in a checksum, and
 * parses such a record back. Encoder and decoder must keep the same order of fields, as the
 * decoder matches the text piece by piece. It checks form and checksum, not names: is_step_rename
 * judges those separately. The remaining functions build the temporary names and take them apart
 * again.
 */
#include "files/step_record.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "files/file_names.h"

namespace tallygen::files {
namespace {

constexpr std::string_view header = "tallygen write step 1\n";

std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001b3u;
  return hash;
}

// The checksum as 16 hexadecimal digits.
std::string hex_of(std::uint64_t value) {
  std::string digits(16, '0');
  // Filled from the last digit backwards, so leading zeros stay: 0x2f gives fourteen zeros, then
  // 2f.
  for (std::size_t i = digits.size(); i-- > 0; value >>= 4)
    digits[i] = "0123456789abcdef"[value & 15];
  return digits;
}

// The length goes in front, as in 6:VOTE.U, so a field may itself hold spaces, colons or line ends
// without escaping.
void put_counted(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

// Reads what the record writes, from the front of `in`, which it consumes.
struct Reader {
  std::string_view in;
  // Once false it stays false and nothing more is consumed, so a caller may read on and test it at
  // the end.
  bool ok = true;

  bool literal(std::string_view text) {
    ok = ok && in.starts_with(text);
    if (ok) in.remove_prefix(text.size());
    return ok;
  }
  long long number() {
    long long value = -1;
    auto [end, error] = std::from_chars(in.data(), in.data() + in.size(), value);
    // from_chars takes a minus sign, hence the range check; on overflow it reports an error.
    ok = ok && error == std::errc{} && value >= 0;
    if (ok) in.remove_prefix(static_cast<std::size_t>(end - in.data()));
    return value;
  }
  std::string counted() {
    const long long size = number();
    ok = ok && literal(":") && static_cast<std::size_t>(size) <= in.size();
    if (!ok) return {};
    std::string field(in.substr(0, static_cast<std::size_t>(size)));
    in.remove_prefix(field.size());
    return field;
  }
};

bool is_subject_file_name(std::string_view base) {
  return base.size() >= 6 && base.starts_with("VOTE.") &&
         (base[5] == 'U' || base[5] == 'S' || base[5] == 'P');
}

// No part that leaves the current directory, and none that begins at the root.
bool stays_here(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // The bound includes path.size(), so that a trailing slash yields one last empty part: "a/" is
  // refused, as "a//b" is.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

std::string encode_step_record(const StepRecord& record) {
  std::string out(header);
  for (const StepRename& rename : record.renames) {
    out += "rename ";
    put_counted(out, rename.from);
    out += ' ';
    put_counted(out, rename.to);
    out += '\n';
  }
  out += "append ";
  put_counted(out, record.list);
  out += ' ' + std::to_string(record.position) + ' ' + std::to_string(record.old_size) + ' ';
  put_counted(out, record.line);
  out += '\n';
  return out + "end " + hex_of(checksum(out)) + "\n";
}

std::optional<StepRecord> decode_step_record(std::string_view bytes,
                                             std::vector<StepRename>& partial) {
  Reader read{bytes};
  StepRecord record;
  read.literal(header);
  while (read.ok && read.in.starts_with("rename ")) {
    read.literal("rename ");
    StepRename rename;
    rename.from = read.counted();
    read.literal(" ");
    rename.to = read.counted();
    // Complete rename lines reach the caller even when the record later proves cut short or its
    // checksum wrong.
    if (read.literal("\n")) partial.push_back(rename);
    record.renames.push_back(std::move(rename));
  }
  read.literal("append ");
  record.list = read.counted();
  read.literal(" ");
  record.position = read.number();
  read.literal(" ");
  record.old_size = read.number();
  read.literal(" ");
  record.line = read.counted();
  read.literal("\n");
  // Measured before "end " is consumed, so the sum covers the same bytes as in the encoder.
  const std::size_t body = bytes.size() - read.in.size();
  read.literal("end ");
  read.literal(hex_of(checksum(bytes.substr(0, body))));
  read.literal("\n");
  if (!read.ok || !read.in.empty() || record.list.empty()) return std::nullopt;
  return record;
}

std::string temporary_name_beside(std::string_view path, long process,
                                  const unsigned char (&random)[8]) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz012345";
  std::string name(directory_part(path));
  name += '.';
  name += base_name(path);
  name += '.';
  name += std::to_string(process);
  name += '-';
  // The alphabet has 32 characters, none of them a dot or dash. VOTE.U1 with process 123 and bytes
  // 0 to 7 gives .VOTE.U1.123-abcdefgh.tmp.
  for (unsigned char byte : random) name += alphabet[byte % 32];
  return name + ".tmp";
}

// Takes the number between the last dash and the dot before it, 123 in .VOTE.U1.123-abcdefgh.tmp;
// 0 means that none was found.
long temporary_owner(std::string_view name) {
  std::string_view base = base_name(name);
  base.remove_suffix(std::min(base.size(), std::string_view(".tmp").size()));
  const std::size_t dash = base.rfind('-');
  const std::size_t dot = base.rfind('.', dash);
  if (dash == std::string_view::npos || dot == std::string_view::npos) return 0;
  long process = 0;
  auto [end, error] = std::from_chars(base.data() + dot + 1, base.data() + dash, process);
  return error == std::errc{} && end == base.data() + dash ? process : 0;
}

bool is_step_temporary(std::string_view name) {
  const std::string_view base = base_name(name);
  return base.size() > 5 && base.front() == '.' && is_subject_file_name(base.substr(1)) &&
         base.ends_with(".tmp");
}

// The source must be the target's own temporary in the same directory. The dot after the copied
// name matters: for VOTE.U1, a source starting .VOTE.U12. has a 2 at index 8 and is refused. The
// size check keeps that index in range.
bool is_step_rename(const StepRename& rename) {
  const std::string_view to = base_name(rename.to);
  const std::string_view from = base_name(rename.from);
  return stays_here(rename.to) && stays_here(rename.from) && is_subject_file_name(to) &&
         directory_part(rename.from) == directory_part(rename.to) && from.size() > to.size() + 2 &&
         from.front() == '.' && from.substr(1, to.size()) == to && from[to.size() + 1] == '.' &&
         is_step_temporary(from);
}

}  // namespace tallygen::files
