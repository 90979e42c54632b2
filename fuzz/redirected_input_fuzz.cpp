// Redirected standard input: any bytes on descriptor 0, read line after line
// by the line editor's own reader. Every line it returns has no byte 13, no
// byte 0 (a 0 comes in as 254) and at most 255 bytes; it ends at a carriage
// return, and nothing after that carriage return has been consumed; a byte 3
// breaks with nothing after it consumed, and the end of the input gives 62. Each line is also the
// one that the key table makes of its bytes (fuzz/line_model.h), typed characters gathering in runs
// of up to 16.
//
// Input: one byte of settings, then the bytes of standard input.
//   bit 0  standard output is the console (else redirected and compared)
#include <sys/mman.h>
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Standard input is a file in memory; standard output goes nowhere.
  int input = ::memfd_create("stdin", 0);
  if (input < 0 || ::dup2(input, 0) < 0) std::abort();
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null) ::dup2(::fileno(null), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  bool stdout_console = data[0] & 1;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (::ftruncate(0, 0) != 0 ||
      ::pwrite(0, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
      ::lseek(0, 0, SEEK_SET) != 0)
    std::abort();

  screen::init(80, 25);
  console::set_redirection(false, stdout_console);
  std::string written;
  console::capture_redirected_output(&written);
  use_default_key_source();
  redirected_key_source().discard_typeahead();  // nothing left over from the last run

  // Where each line must end: at the carriage returns before the first byte 3.
  std::vector<std::size_t> ends;
  std::size_t break_at = input.find('\x03');
  for (std::size_t at = 0; at < input.size() && at < break_at; ++at)
    if (input[at] == '\r') ends.push_back(at + 1);

  std::vector<std::string> lines;
  bool broke = false;
  try {
    for (;;) {
      Text line = read_line();
      CHECK(line.size() <= 255);
      CHECK(line.find('\r') == Text::npos);
      CHECK(line.find('\0') == Text::npos);
      CHECK(lines.size() < ends.size());
      CHECK(::lseek(0, 0, SEEK_CUR) == static_cast<off_t>(ends[lines.size()]));
      lines.push_back(line);
    }
  } catch (const StopRequest&) {
    broke = true;
    CHECK(::lseek(0, 0, SEEK_CUR) == static_cast<off_t>(break_at + 1));  // the rest given back
  } catch (const RunError& error) {
    CHECK(error.number == 62);
    CHECK(::lseek(0, 0, SEEK_CUR) == static_cast<off_t>(input.size()));
  } catch (...) {
    CHECK(!"an exception other than a break or 62");
  }
  CHECK(lines.size() == ends.size());
  CHECK(broke == (break_at != std::string::npos));
  CHECK(lines == model_lines(input));
  if (!stdout_console) {
    std::string all;
    for (const std::string& line : lines) all += line;
    CHECK(fuzz::without_bells(written) == all);
  }
  console::capture_redirected_output(nullptr);
  return 0;
}
