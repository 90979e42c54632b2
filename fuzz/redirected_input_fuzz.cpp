// Redirected standard input: any bytes on descriptor 0, read line after line
// by the line editor's own reader. Every line it returns has no byte 13, no
// byte 0 (a 0 comes in as 254) and at most 255 bytes; it ends at a carriage
// return, and nothing after that carriage return has been consumed; a byte 3
// breaks with nothing after it consumed, and the end of the input gives 62. Each line is also the
// one that the key table makes of its bytes (fuzz/line_model.h), typed characters gathering in runs
// of up to 16. On a socket the bytes are a caller's telnet connection, and all of this holds for
// the data bytes that a model of telnet's commands leaves.
//
// Input: one byte of settings, then the bytes of standard input.
//   bit 0  standard output is the console (else redirected and compared)
//   bit 1  standard input is a socket (else a regular file)
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/screen.h"
#include "core/error.h"
#include "core/stop.h"
#include "fuzz/check.h"
#include "fuzz/line_model.h"
#include "support/layers.h"

namespace {
using namespace tallygen;

// The lines that the key table makes of the bytes, one key each (0 as 254),
// up to a break or the end.
CHECKER std::vector<std::string> model_lines(const std::string& input) {
  std::vector<std::string> lines;
  fuzz::LineModel line;
  for (char c : input) {
    auto byte = static_cast<unsigned char>(c);
    line.press(byte == 0 ? 254 : byte);
    if (line.broke) break;
    if (line.accepted) {
      lines.push_back(line.text);
      line = fuzz::LineModel{};
    }
  }
  return lines;
}

// A byte the line editor reads, and how many bytes of standard input are taken once it is read.
struct DataByte {
  char byte;
  std::size_t taken;
};

CHECKER std::vector<DataByte> file_bytes(const std::string& input) {
  std::vector<DataByte> data;
  for (std::size_t at = 0; at < input.size(); ++at) data.push_back({input[at], at + 1});
  return data;
}

// Telnet's commands taken out of a whole connection's bytes at once: IAC IAC is 0xFF, IAC IP a
// byte 3; WILL, WONT, DO and DONT take their option with them; SB runs to IAC SE, an IAC IAC
// inside it is its own, another command ends it and counts; any other command is two bytes. The
// NUL or LF after a data byte CR is dropped.
CHECKER std::vector<DataByte> telnet_bytes(const std::string& input) {
  constexpr int iac = 0xFF, se = 0xF0, ip = 0xF4, sb = 0xFA, will = 0xFB;
  auto at = [&](std::size_t k) {
    return k < input.size() ? static_cast<unsigned char>(input[k]) : -1;
  };
  std::vector<DataByte> data;
  bool after_cr = false;
  auto put = [&](int byte, std::size_t taken) {
    const bool dropped = after_cr && (byte == 0 || byte == '\n');
    after_cr = byte == '\r';
    if (!dropped) data.push_back({static_cast<char>(byte), taken});
  };
  std::size_t i = 0;
  while (i < input.size()) {
    if (at(i) != iac) {
      put(at(i), i + 1);
      ++i;
      continue;
    }
    const int command = at(i + 1);
    if (command == iac || command == ip) {
      i += 2;
      put(command == iac ? 0xFF : 3, i);
    } else if (command >= will) {
      i += 3;
    } else if (command == sb) {
      std::size_t k = i + 2;
      while (k < input.size() && !(at(k) == iac && at(k + 1) != iac)) k += at(k) == iac ? 2 : 1;
      i = k >= input.size() || at(k + 1) < 0 ? input.size() : at(k + 1) == se ? k + 2 : k;
    } else {
      i += 2;
    }
  }
  return data;
}

// Standard input, fresh for each run: the memory file cut to `input`, or a socket whose other
// end has sent `input` and gone.
int memory_file = -1;
bool put_on_standard_input(const std::string& input, bool socket) {
  if (!socket)
    return ::dup2(memory_file, 0) == 0 && ::ftruncate(0, 0) == 0 &&
           ::pwrite(0, input.data(), input.size(), 0) == static_cast<ssize_t>(input.size()) &&
           ::lseek(0, 0, SEEK_SET) == 0;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
  const bool sent =
      ::write(ends[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(ends[1]);
  const bool placed = ::dup2(ends[0], 0) == 0;
  ::close(ends[0]);
  return sent && placed;
}

// How many bytes of standard input were taken.
std::size_t taken(const std::string& input, bool socket) {
  if (!socket) return static_cast<std::size_t>(::lseek(0, 0, SEEK_CUR));
  int unread = 0;
  if (::ioctl(0, FIONREAD, &unread) != 0) std::abort();
  return input.size() - static_cast<std::size_t>(unread);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Standard input is a file in memory or a socket; standard output goes nowhere.
  memory_file = ::memfd_create("stdin", 0);
  if (memory_file < 0) std::abort();
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null) ::dup2(::fileno(null), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  bool stdout_console = data[0] & 1;
  bool socket = data[0] & 2;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (socket && input.size() > 65536) return 0;  // more than a socket holds unread
  if (!put_on_standard_input(input, socket)) std::abort();

  screen::init(80, 25);
  console::set_redirection(false, stdout_console);
  std::string written;
  console::capture_redirected_output(&written);
  use_default_key_source();
  redirected_key_source().discard_typeahead();  // nothing left over from the last run

  // Where each line must end: at the carriage returns before the first byte 3.
  const std::vector<DataByte> bytes = socket ? telnet_bytes(input) : file_bytes(input);
  std::string keys;
  for (const DataByte& b : bytes) keys.push_back(b.byte);
  std::vector<std::size_t> ends;
  std::size_t break_at = keys.find('\x03');
  for (std::size_t at = 0; at < keys.size() && at < break_at; ++at)
    if (keys[at] == '\r') ends.push_back(bytes[at].taken);

  std::vector<std::string> lines;
  bool broke = false;
  try {
    for (;;) {
      Text line = read_line();
      CHECK(line.size() <= 255);
      CHECK(line.find('\r') == Text::npos);
      CHECK(line.find('\0') == Text::npos);
      CHECK(lines.size() < ends.size());
      CHECK(taken(input, socket) == ends[lines.size()]);
      lines.push_back(line);
    }
  } catch (const StopRequest&) {
    broke = true;
    CHECK(taken(input, socket) == bytes[break_at].taken);  // the rest given back
  } catch (const RunError& error) {
    CHECK(error.number == 62);
    CHECK(taken(input, socket) == input.size());
  } catch (...) {
    CHECK(!"an exception other than a break or 62");
  }
  CHECK(lines.size() == ends.size());
  CHECK(broke == (break_at != std::string::npos));
  CHECK(lines == model_lines(keys));
  if (!stdout_console) {
    std::string all;
    for (const std::string& line : lines) all += line;
    CHECK(fuzz::without_bells(written) == all);
  }
  console::capture_redirected_output(nullptr);
  return 0;
}
