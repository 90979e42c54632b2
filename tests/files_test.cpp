// Numbered text files: the bytes that print statements leave in a file, the
// cut, the buffer's write-outs, the append position, close, and every failure
// with the state it leaves (the system's refusals injected through the
// file operations, since the tests run as root).
#include "files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/print.h"
#include "core/error.h"
#include "files/testing.h"
#include "platform/os_files.h"
#include "support/in_temp_dir.h"
#include "support/layers.h"
#include "support/loop_device.h"
#include "support/run_frame.h"

namespace tallygen {
namespace {

namespace fs = std::filesystem;
using platform::FileFailure;
using platform::FileResult;
using test::hex;

// ---- Counting and fault-injecting file operations ---------------------------

struct Calls {
  // The operations below raise these counters before they look at an injected fault, so a refused
  // call counts as well. SetUp zeroes them once per test; a test that loops over cases must clear
  // what it compares itself.
  int writes = 0, truncates = 0, reads = 0, sizes = 0, flushes = 0, directory_flushes = 0;
  int open_handles = 0;  // handles the layer holds (opened or created, not yet closed)
  // The size asked for, noted before write_limit shortens it and also when the write is refused.
  // With a limit of 100, a write of 512 bytes is listed as 512.
  std::vector<std::size_t> write_sizes;
  std::string written;  // every byte handed to a successful write
  // Letters are added before the fault check, so a refused rename still leaves its R.
  std::string trail;    // the changes in order: T truncate, W write, F flush, R rename, D directory
};

// Each fault makes every call of its kind fail with that class.
struct Faults {
  // Assigning {} to the whole struct lifts every fault at once. Tests set a fault after the steps
  // that have to succeed, since it acts from the next call on.
  FileFailure open_write_only = FileFailure::none;
  FileFailure open_read_write = FileFailure::none;
  FileFailure create = FileFailure::none;
  FileFailure close = FileFailure::none;  // the handle is closed all the same
  FileFailure write = FileFailure::none;
  // Unlike the write fault, this gives a successful result with a smaller value, which is how the
  // layer learns of a full disk. 0 means that nothing is taken at all.
  long long write_limit = -1;  // a write takes at most this many bytes (-1: all)
  FileFailure read = FileFailure::none;
  FileFailure size = FileFailure::none;
  FileFailure truncate = FileFailure::none;
  FileFailure raw = FileFailure::none;
  FileFailure lock = FileFailure::none;
  FileFailure create_temporary = FileFailure::none;
  FileFailure rename = FileFailure::none;
  FileFailure flush = FileFailure::none;
  FileFailure flush_directory = FileFailure::none;
  FileFailure open_directory = FileFailure::none;
  bool no_locks = false;  // the file system offers no locks
  bool console = false;   // a character device reports the console output bit
  bool no_memory = false;
};

// The replaced operations capture nothing, so they reach their counters and switches through these
// two globals.
Calls calls;
Faults faults;
// Calls made through this name bypass counters and faults. Tests use it to look at the system's
// own classification, and a handle opened this way is not in open_handles.
const platform::FileOps& real = platform::real_file_ops;

FileResult failed(FileFailure failure) { return {-1, failure}; }

// A refused open adds nothing, so the count stays in balance with the decrement in close and must
// be 0 once all files are closed.
FileResult counted_handle(FileResult result) {
  if (result.ok()) ++calls.open_handles;
  return result;
}

platform::FileOps make_test_ops() {
  platform::FileOps ops = real;
  ops.open_existing = [](const char* path, platform::FileAccess access) {
    FileFailure fault = access == platform::FileAccess::write_only ? faults.open_write_only
                                                                   : faults.open_read_write;
    if (fault != FileFailure::none) return failed(fault);
    return counted_handle(real.open_existing(path, access));
  };
  ops.create = [](const char* path, platform::FileAccess access) {
    if (faults.create != FileFailure::none) return failed(faults.create);
    return counted_handle(real.create(path, access));
  };
  ops.create_temporary = [](const char* path, unsigned mode) {
    if (faults.create_temporary != FileFailure::none) return failed(faults.create_temporary);
    return counted_handle(real.create_temporary(path, mode));
  };
  ops.rename = [](const char* from, const char* to) {
    calls.trail += 'R';
    if (faults.rename != FileFailure::none) return failed(faults.rename);
    return real.rename(from, to);
  };
  ops.close = [](int handle) {
    --calls.open_handles;
    FileResult result = real.close(handle);
    return faults.close != FileFailure::none ? failed(faults.close) : result;
  };
  ops.write = [](int handle, const std::uint8_t* bytes, std::size_t count) {
    ++calls.writes;
    calls.trail += 'W';
    calls.write_sizes.push_back(count);
    if (faults.write != FileFailure::none) return failed(faults.write);
    if (faults.write_limit >= 0)
      count = std::min(count, static_cast<std::size_t>(faults.write_limit));
    FileResult result = real.write(handle, bytes, count);
    if (result.ok()) calls.written.append(reinterpret_cast<const char*>(bytes), result.value);
    return result;
  };
  ops.read = [](int handle, std::uint8_t* bytes, std::size_t count, long long offset) {
    ++calls.reads;
    if (faults.read != FileFailure::none) return failed(faults.read);
    return real.read(handle, bytes, count, offset);
  };
  ops.size = [](int handle) {
    ++calls.sizes;
    if (faults.size != FileFailure::none) return failed(faults.size);
    return real.size(handle);
  };
  ops.truncate = [](int handle) {
    ++calls.truncates;
    calls.trail += 'T';
    if (faults.truncate != FileFailure::none) return failed(faults.truncate);
    return real.truncate(handle);
  };
  ops.device_info = [](int handle) {
    platform::DeviceInfo info = real.device_info(handle);
    if (info.character_device) info.console_output = faults.console;
    return info;
  };
  ops.flush = [](int handle) {
    ++calls.flushes;
    calls.trail += 'F';
    if (faults.flush != FileFailure::none) return failed(faults.flush);
    return real.flush(handle);
  };
  ops.flush_directory = [](const char* path, int handle, int directory) {
    ++calls.directory_flushes;
    calls.trail += 'D';
    if (faults.flush_directory != FileFailure::none) return failed(faults.flush_directory);
    return real.flush_directory(path, handle, directory);
  };
  ops.set_raw = [](int handle) {
    if (faults.raw != FileFailure::none) return failed(faults.raw);
    return real.set_raw(handle);
  };
  ops.allocate = [](std::size_t size) { return faults.no_memory ? nullptr : real.allocate(size); };
  ops.lock = [](int handle, platform::LockKind kind, platform::Deadline deadline) {
    if (faults.lock != FileFailure::none) return failed(faults.lock);
    if (faults.no_locks) return failed(FileFailure::no_locks);
    return real.lock(handle, kind, deadline);
  };
  ops.open_directory = [] {
    if (faults.open_directory != FileFailure::none) return failed(faults.open_directory);
    return counted_handle(real.open_directory());
  };
  return ops;
}
const platform::FileOps test_ops = make_test_ops();

// ---- Helpers -------------------------------------------------------------------

template <class Action>
int error_of(Action&& action) {
  // Turns a raised RunError into its number, with 0 for no error. Exceptions of other types pass
  // through and fail the test.
  try {
    action();
  } catch (const RunError& error) {
    return error.number;
  }
  return 0;
}

// Within this namespace the name hides the system call, which is why the tests write ::open when
// they mean the system's. The same holds for close below.
void open(std::string_view name, std::uint16_t mode, int number = 4) {
  open_file(name, number, no_record_length, mode);
}

// Puts text.size() + 2 bytes in the file, the line end being 0D 0A; the size arithmetic in the
// tests counts on this. An error can come from the select as well as from the print.
void print_line(std::string_view text, int number = 4) {
  select_for_print(number);
  print_text_and_end(text);
}

// An empty list would mean all files, so the number is passed as a list of one.
void close(int number = 4) {
  const int numbers[] = {number};
  close_files(numbers);
}

// Whether the number names an open file (an open on it finds it taken).
bool is_open(int number) {
  // Clears the faults so that the probe itself cannot be refused. A caller that still needs its
  // fault must set it again afterwards.
  faults = {};
  // On a free number this creates PROBE in the test's directory and cuts it at close, which
  // changes the call counters and the directory listing. Compare those before asking.
  int error = error_of([&] { open("PROBE", mode_output, number); });
  if (error == 0) close(number);
  // Any other error means the probe says nothing about the number. One outside 1 to 255 would
  // raise 52 and fail here, so ask about valid numbers only.
  EXPECT_TRUE(error == 0 || error == 55) << error;
  return error == 55;
}

std::string bytes_with(std::size_t size, std::size_t at, char byte) {
  std::string bytes(size, 'x');
  bytes[at] = byte;
  return bytes;
}

// Puts the counting operations under the file layer and catches screen output. TearDown checks for
// every test that no handle leaked, so single tests need not do it.
class Files : public test::InTempDir {
 protected:
  // Counters and faults are reset before the operations are installed, so nothing left by an
  // earlier test can touch the first call.
  void SetUp() override {
    InTempDir::SetUp();
    calls = {};
    faults = {};
    platform::set_file_ops(&test_ops);
    console::set_redirection(false, false);
    console::capture_redirected_output(&screen);
  }
  // Order matters here. Faults go first so that the close can write out; the close must still run
  // through the counting operations, or the handle count would not come down; the capture is
  // detached before screen is destroyed.
  void TearDown() override {
    faults = {};
    try {
      // A test may leave files open or a step unfinished. An error from closing them is not what
      // the test is about, so it is swallowed, and the handle count after it still tells whether
      // everything was let go.
      close_all();
    } catch (const RunError&) {
    }
    EXPECT_EQ(calls.open_handles, 0) << "a handle was left open";
    platform::set_file_ops(nullptr);
    console::capture_redirected_output(nullptr);
    InTempDir::TearDown();
  }

  std::string screen;  // what print statements sent to the (redirected) screen
};

// ---- Bytes, cut and buffer -----------------------------------------------------

TEST_F(Files, PrintStatementsLeaveExactlyTheirBytes) {
  // Read the expected bytes by statement: "A" and "BC" each with 0D 0A, then the number 0 as 20 30
  // 20 (a blank before and after the digit), then an empty line that is nothing but 0D 0A.
  open("VOTE", mode_output);
  print_line("A");
  print_line("BC");
  select_for_print(4);
  print_number_and_end(0);
  print_line("");
  close();
  EXPECT_EQ(hex(dir.read("VOTE")), "41 0D 0A 42 43 0D 0A 20 30 20 0D 0A 0D 0A");
  EXPECT_EQ(screen, "");
  print_text_and_end("S");  // no select: the screen again
  EXPECT_EQ(screen, "S\r\n");
}

TEST_F(Files, OutputCutsTheOldFileOnlyAtTheFirstWriteOut) {
  dir.write("VOTE", std::string(1000, 'o'));
  open("VOTE", mode_output);
  EXPECT_EQ(dir.read("VOTE").size(), 1000u);
  // Nothing was printed, so the cut falls to the close: one truncate and no write. Without it the
  // 1000 old bytes would survive an output that wrote nothing.
  close();
  EXPECT_EQ(dir.read("VOTE"), "");
  EXPECT_EQ(calls.truncates, 1);
  EXPECT_EQ(calls.writes, 0);

  open("NEW", mode_output);  // a missing file opened and closed: empty
  close();
  EXPECT_TRUE(dir.exists("NEW"));
  EXPECT_EQ(dir.read("NEW"), "");
}

TEST_F(Files, SixHundredBytesReachTheDiskAs512Then88) {
  // The old file is longer than the 600 new bytes, so a lost cut would show as old bytes at the
  // end.
  dir.write("VOTE", std::string(1000, 'o'));
  open("VOTE", mode_output);
  print_line(std::string(509, 'a'));  // 511 bytes: still all in the buffer
  EXPECT_EQ(dir.read("VOTE"), std::string(1000, 'o'));
  print_line(std::string(87, 'b'));  // 89 more: the 513th byte writes out the first 512
  // The size is 512 and not 1000, which proves that the cut came before the first write. The other
  // 88 bytes (600 - 512) wait in the buffer.
  EXPECT_EQ(dir.read("VOTE").size(), 512u);
  EXPECT_EQ(calls.write_sizes, std::vector<std::size_t>{512});
  close();
  const std::string expected = std::string(509, 'a') + "\r\n" + std::string(87, 'b') + "\r\n";
  EXPECT_EQ(dir.read("VOTE"), expected);
  EXPECT_EQ(calls.write_sizes, (std::vector<std::size_t>{512, 88}));
  EXPECT_EQ(calls.truncates, 1);
}

TEST_F(Files, OneWritePer512BytesAndOneAtClose) {
  struct Case {
    // The total with the line end, so the text printed is two bytes shorter. A buffer filled
    // exactly is not written until another byte arrives: 512 bytes give one write at close, 513
    // give 512 and then 1, and 1024 give the second 512 at close.
    std::size_t bytes;
    std::vector<std::size_t> writes;
  } cases[] = {
      {2, {2}},        {511, {511}},       {512, {512}},
      {513, {512, 1}}, {1024, {512, 512}}, {1500, {512, 512, 476}},
  };
  for (const Case& c : cases) {
    calls.write_sizes.clear();
    open("VOTE", mode_output);
    print_line(std::string(c.bytes - 2, 'a'));
    close();
    EXPECT_EQ(calls.write_sizes, c.writes) << c.bytes;
    EXPECT_EQ(dir.read("VOTE").size(), c.bytes);
  }
}

TEST_F(Files, ARecordLengthSetsTheBufferSize) {
  // The third argument replaces the default of 512. 38 bytes and the line end make 40, written as
  // 16 + 16 + 8.
  open_file("VOTE", 4, 16, mode_output);
  print_line(std::string(38, 'a'));
  close();
  EXPECT_EQ(calls.write_sizes, (std::vector<std::size_t>{16, 16, 8}));
  EXPECT_EQ(dir.read("VOTE").size(), 40u);
}

TEST_F(Files, EndOfTextAndCarriageReturnPassThroughByteForByte) {
  open("VOTE", mode_output);
  // The length 7 is given because the NUL byte would end a plain literal. The line end is added
  // after these bytes, and none of them is translated, dropped or taken as an end.
  print_line(std::string("A\x1A\rB\n\x00\xFF", 7));
  close();
  EXPECT_EQ(hex(dir.read("VOTE")), "41 1A 0D 42 0A 00 FF 0D 0A");
}

TEST_F(Files, ColumnCountsPrintableBytesAndWrapsAt256) {
  // The column is kept modulo 256: 255 stays, 256 gives 0, 257 gives 1. A carriage return sets it
  // to 0, so "ab\rc" ends at 1. A line feed and other control bytes leave it alone, so "abc\n"
  // stays at 3.
  struct Case {
    std::string text;
    int column;
  } cases[] = {
      {std::string(255, 'x'), 255},
      {std::string(256, 'x'), 0},
      {std::string(257, 'x'), 1},
      {"abc\r", 0},
      {"ab\rc", 1},
      {"abc\n", 3},
      {"\x01\x07\x1A", 0},
      {"", 0},
  };
  open("VOTE", mode_output);
  for (const Case& c : cases) {
    select_for_print(4);
    // The statement is left unfinished on purpose: the column and width are those of the selected
    // file, and ending the statement would give up the selection.
    print_text_and_continue(c.text);
    EXPECT_EQ(current_file_column(), c.column) << hex(c.text);
    EXPECT_EQ(current_file_width(), 255);
    print_text_and_end("");  // the line end sets the column to 0 again
  }
  close();
}

// ---- Append ----------------------------------------------------------------------

TEST_F(Files, AppendStartsAtTheFirstEndOfTextOfTheLast128Bytes) {
  // The edge of the window in numbers: in 200 bytes, a 0x1A at index 72 is 128 bytes before the
  // end and the text is cut there; at index 71 it is 129 before the end and stays as text. The
  // last row appends 600 bytes, so the cut has to hold across a write-out in mid-statement.
  struct Case {
    const char* what;
    // No value means there is no file at all, which takes the create path; an empty string is an
    // existing file of 0 bytes. Both must end the same.
    std::optional<std::string> before;
    std::string line;
    std::string after;
  } cases[] = {
      {"missing file", std::nullopt, "A", "A\r\n"},
      {"empty file", "", "A", "A\r\n"},
      {"no 0x1A: at the end", "AB\r\n", "C", "AB\r\nC\r\n"},
      {"0x1A last", "\x41\x42\r\n\x1A", "C", "\x41\x42\r\n\x43\r\n"},
      // The bytes after the 0x1A do not outlive the append.
      {"0x1A inside", "\x41\x1A\x42\x43\x44\x45", "Z", "\x41\x5A\r\n"},
      {"the first of two",
       "A\x1A"
       "B\x1A"
       "C",
       "N", "AN\r\n"},
      {"0x1A before the window stays", bytes_with(300, 100, '\x1A'), "N",
       bytes_with(300, 100, '\x1A') + "N\r\n"},
      {"0x1A 128 bytes before the end", bytes_with(200, 72, '\x1A'), "N",
       std::string(72, 'x') + "N\r\n"},
      {"0x1A 129 bytes before the end", bytes_with(200, 71, '\x1A'), "N",
       bytes_with(200, 71, '\x1A') + "N\r\n"},
      // NUL bytes at the very end are no text: what a crash leaves when an
      // append's new size reached the disk before its data.
      {"NUL bytes at the end", "AB\r\n" + std::string(18, '\0'), "C", "AB\r\nC\r\n"},
      {"NUL bytes beyond a window", "AB\r\n" + std::string(300, '\0'), "C", "AB\r\nC\r\n"},
      {"nothing but NUL bytes", std::string(300, '\0'), "C", "C\r\n"},
      {"0x1A before NUL bytes",
       std::string("A\x1A"
                   "B") +
           std::string(9, '\0'),
       "N", "AN\r\n"},
      {"a NUL byte inside the text stays", std::string("A\0B", 3), "C",
       std::string("A\0BC\r\n", 6)},
      {"more than a buffer over a 0x1A",
       std::string(1000, 'y') + "\x1A"
                                "zz",
       std::string(598, 'n'), std::string(1000, 'y') + std::string(598, 'n') + "\r\n"},
  };
  for (const Case& c : cases) {
    // Removes the result of the row before, or the row for a missing file would find one.
    fs::remove("VOTE");
    if (c.before) dir.write("VOTE", *c.before);
    open("VOTE", mode_append);
    print_line(c.line);
    close();
    EXPECT_EQ(hex(dir.read("VOTE")), hex(c.after)) << c.what;
  }
}

TEST_F(Files, AppendWithNothingWrittenLeavesTheFileAsItWas) {
  dir.write("VOTE",
            "A\x1A"
            "BC");
  // Append cuts at the 0x1A together with its first write, not at open or at a close without
  // output. This differs from output mode, where a close with nothing printed empties the file.
  open("VOTE", mode_append);
  close();
  EXPECT_EQ(hex(dir.read("VOTE")), "41 1A 42 43");
}

// ---- Close --------------------------------------------------------------------------

TEST_F(Files, CloseOfANumberNotOpenDoesNothing) {
  // Closing is lenient where opening is not: 0 and 300 raise 52 on open but are ignored here. An
  // empty list with nothing open is no error either.
  EXPECT_EQ(error_of([] { close(4); }), 0);
  EXPECT_EQ(error_of([] { close(0); }), 0);
  EXPECT_EQ(error_of([] { close(300); }), 0);
  EXPECT_EQ(error_of([] { close_files({}); }), 0);
  open("VOTE", mode_output, 5);
  print_line("A", 5);
  close(4);
  EXPECT_TRUE(is_open(5));
  close(5);
  EXPECT_EQ(dir.read("VOTE"), "A\r\n");
}

TEST_F(Files, CloseWithNoNumbersClosesEveryFile) {
  open("ONE", mode_output, 4);
  open("TWO", mode_output, 200);
  print_line("1", 4);
  print_line("2", 200);
  // An empty list means every open file, and the buffered lines must reach the disk as they do
  // when a number is named.
  close_files({});
  EXPECT_EQ(dir.read("ONE"), "1\r\n");
  EXPECT_EQ(dir.read("TWO"), "2\r\n");
  EXPECT_FALSE(is_open(4));
  EXPECT_FALSE(is_open(200));
}

TEST_F(Files, CloseAllWritesEveryFileEvenWhenAHandleRefusesToClose) {
  open("ONE", mode_output, 4);
  open("TWO", mode_output, 5);
  print_line("1", 4);
  print_line("2", 5);
  // Both handles refuse, yet both files have their bytes and both numbers are free. So the loop
  // goes on after the first failure, and an entry is dropped even when its close fails.
  faults.close = FileFailure::access_refused;
  EXPECT_EQ(error_of([] { close_all(); }), 75);
  EXPECT_EQ(dir.read("ONE"), "1\r\n");
  EXPECT_EQ(dir.read("TWO"), "2\r\n");
  EXPECT_FALSE(is_open(4));
  EXPECT_FALSE(is_open(5));
}

TEST_F(Files, CloseEndsASelectionThatWasLeftOpen) {
  open("VOTE", mode_output);
  // No print statement follows to end the selection. If close left it in place, the next print
  // would go to an entry that no longer exists.
  select_for_print(4);
  close();
  print_text_and_end("S");
  EXPECT_EQ(screen, "S\r\n");
  EXPECT_EQ(dir.read("VOTE"), "");
}

// The runner closes every file at each end, so buffered bytes are not lost.
class ProgramEnd : public Files {
 protected:
  // Runs the procedure as a program would run and gives its exit status, so the closing is done by
  // the runner and not by the test.
  static int run(void (*procedure)()) { return test::run_frame(procedure).status; }
};

TEST_F(ProgramEnd, TenBufferedBytesReachTheFileAtEveryEnd) {
  struct Case {
    const char* what;
    // A plain function pointer, so the procedures capture nothing. They leave the file open: 8
    // bytes and the line end are 10, far below 512, and reach the disk only if the end of the
    // program writes the buffer out.
    void (*procedure)();
    // 0 for a normal end, the error's number for a run-time error, and 128 plus the signal number,
    // as shells report it, for a signal.
    int status;
  } cases[] = {
      {"normal end",
       [] {
         open("VOTE", mode_output);
         print_line("12345678");
       },
       0},
      {"run-time error",
       [] {
         open("VOTE", mode_output);
         print_line("12345678");
         raise_error(5);
       },
       5},
      {"SIGTERM",
       [] {
         open("VOTE", mode_output);
         print_line("12345678");
         std::raise(SIGTERM);
         // The signal is acted on here, at a point the program chooses, which is what lets the
         // buffer be written before the end.
         console::act_on_signals();
       },
       128 + SIGTERM},
  };
  for (const Case& c : cases) {
    fs::remove("VOTE");
    EXPECT_EQ(run(c.procedure), c.status) << c.what;
    EXPECT_EQ(dir.read("VOTE"), "12345678\r\n") << c.what;
    EXPECT_FALSE(is_open(4)) << c.what;
  }
}

// Every file is closed at the end even when one's close fails; the first
// failure is the one reported.
TEST_F(ProgramEnd, AFailingCloseAtTheNormalEndIsReportedAndTheOthersStillClose) {
  int status = run([] {
    open("ONE", mode_output, 4);
    print_line("1", 4);
    open("TWO", mode_output, 5);
    print_line("2", 5);
    // Set last, when both lines are already buffered, so the first failure comes from the runner's
    // closing. Each write then takes 0 bytes, which is the disk-full error 61.
    faults.write_limit = 0;
  });
  faults.write_limit = -1;
  EXPECT_EQ(status, 61);
  // The 33 characters are the line end and the fixed words of the message; what follows "at" is
  // not compared.
  EXPECT_EQ(screen.substr(0, 33), "\r\nDisk full in module TALLYGEN at") << screen;
  EXPECT_FALSE(is_open(4));
  EXPECT_FALSE(is_open(5));
}

// ---- Open: checks and their order ------------------------------------------------

TEST_F(Files, OpenChecksRaiseTheirErrorsAndEnterNothing) {
  fs::create_directory("ADIR");
  dir.write("AFILE", "x");
  struct Case {
    std::string name;
    // A record length of -1 passes the check, while 0 and -2 raise 5.
    int number, record_length;
    std::uint16_t mode;
    int error;
  } cases[] = {
      {"VOTE", 4, -1, 0x0102, 73},  // an access request
      {"VOTE", 4, -1, 0x1008, 73},  // a sharing request
      {"VOTE", 4, -1, 1, 54},       // reading is not built
      {"", 4, -1, mode_output, 52},
      {"VOTE.U1.2", 4, -1, mode_output, 64},
      {"VOTE.U1.2", 0, -1, mode_output, 64},  // the name is checked before the number
      {"VOTE", 0, -1, mode_output, 52},
      {"VOTE", 256, -1, mode_append, 52},
      {"VOTE", 4, 0, mode_output, 5},
      {"VOTE", 4, -2, mode_output, 5},
      {"PIPE:", 4, -1, mode_output, 68},
      {"SCRN:", 4, -1, mode_output, 68},
      {"PIPE:", 0, -1, mode_output, 52},
      {"NODIR/VOTE", 4, -1, mode_output, 76},  // a missing directory
      {"NODIR/VOTE", 4, -1, mode_append, 76},
      {"AFILE/VOTE", 4, -1, mode_output, 76},  // a file where a directory should be
      {"ADIR", 4, -1, mode_output, 75},        // a directory where the file should be
      {"ADIR", 4, -1, mode_append, 75},
  };
  // Rows with two mistakes pin the order of the checks: a bad name with number 0 gives 64, so the
  // name comes first, and "PIPE:" with number 0 gives 52, so the number comes before the refusal
  // of devices.
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { open_file(c.name, c.number, c.record_length, c.mode); }), c.error)
        << c.name << " on " << c.number;
    EXPECT_FALSE(is_open(4)) << c.name;
  }
  // Several rows name VOTE with a bad number, mode or length. It must not exist afterwards, so
  // these checks come before anything is created.
  EXPECT_FALSE(dir.exists("VOTE"));
  EXPECT_EQ(dir.read("AFILE"), "x");
}

TEST_F(Files, ThroughAnExistingDirectory) {
  fs::create_directory("SUB");
  // The name is brought to upper case and the backslash becomes a directory separator, so the file
  // on disk is SUB/VOTE.U7.
  open("sub\\vote.u7", mode_output);
  print_line("A");
  close();
  EXPECT_EQ(dir.read("SUB/VOTE.U7"), "A\r\n");
}

TEST_F(Files, AnOpenNumberRaises55AndTheOpenFileIsUntouched) {
  open("VOTE", mode_output);
  print_line("A");
  // The taken number is found before the path is touched, so OTHER is not created, and the "A"
  // still waiting in the buffer of VOTE is kept.
  EXPECT_EQ(error_of([] { open("OTHER", mode_output); }), 55);
  EXPECT_EQ(error_of([] { open("OTHER", mode_append); }), 55);
  EXPECT_FALSE(dir.exists("OTHER"));
  print_line("B");
  close();
  EXPECT_EQ(dir.read("VOTE"), "A\r\nB\r\n");
}

TEST_F(Files, TheSamePathOpenUnderAnotherNumberRaises55) {
  dir.write("VOTE", "old\r\n");
  open("VOTE", mode_append, 5);
  // Spellings that lead to one file: another case, a leading "./", a drive letter, and a step down
  // and up again. The test makes no directory SUB, and the last one must match all the same. Two
  // entries on one file would overwrite each other's bytes.
  for (std::string_view same : {"VOTE", "vote", "./Vote", "c:vote", "SUB/../VOTE"}) {
    EXPECT_EQ(error_of([&] { open(same, mode_output, 4); }), 55) << same;
    EXPECT_EQ(error_of([&] { open(same, mode_append, 6); }), 55) << same;
  }
  print_line("new", 5);
  close(5);
  EXPECT_EQ(dir.read("VOTE"), "old\r\nnew\r\n");
  open("VOTE", mode_output, 4);  // free again once closed
  close(4);
}

// ---- Failures injected: the error and the state afterwards ------------------------

TEST_F(Files, OpenFailuresLeaveTheNumberFreeAndNoHandleOpen) {
  struct Case {
    const char* what;
    void (*arrange)();
    std::uint16_t mode;
    // Chooses the path through open: an existing file is opened, a missing one goes on to create.
    // A fault set for the other path would not be met.
    bool existing;
    int error;
  } cases[] = {
      {"no memory for the entry", [] { faults.no_memory = true; }, mode_output, false, 7},
      {"no memory, append", [] { faults.no_memory = true; }, mode_append, true, 7},
      {"no free directory entry", [] { faults.create = FileFailure::no_free_entry; }, mode_output,
       false, 67},
      {"no free directory entry, append", [] { faults.create = FileFailure::no_free_entry; },
       mode_append, false, 67},
      {"creating refused", [] { faults.create = FileFailure::access_refused; }, mode_output, false,
       75},
      {"sharing refusal", [] { faults.open_write_only = FileFailure::sharing_refused; },
       mode_output, true, 70},
      {"access refused", [] { faults.open_write_only = FileFailure::access_refused; }, mode_output,
       true, 75},
      {"no free handle", [] { faults.open_write_only = FileFailure::other; }, mode_output, true,
       67},
      {"device error", [] { faults.open_write_only = FileFailure::device_error; }, mode_output,
       true, 57},
      {"append: sharing refusal both ways",
       [] { faults.open_read_write = faults.open_write_only = FileFailure::sharing_refused; },
       mode_append, true, 70},
      {"append: refused, then sharing",
       [] {
         faults.open_read_write = FileFailure::access_refused;
         faults.open_write_only = FileFailure::sharing_refused;
       },
       mode_append, true, 70},
      {"append: opens for writing only",
       [] { faults.open_read_write = FileFailure::access_refused; }, mode_append, true, 75},
      {"append: no free handle", [] { faults.open_read_write = FileFailure::other; }, mode_append,
       true, 75},
      {"append scan: size refused", [] { faults.size = FileFailure::access_refused; }, mode_append,
       true, 75},
      {"append scan: read refused", [] { faults.read = FileFailure::access_refused; }, mode_append,
       true, 75},
      {"append scan: read refused by a lock", [] { faults.read = FileFailure::sharing_refused; },
       mode_append, true, 70},
      {"read-only file system", [] { faults.open_write_only = FileFailure::write_protected; },
       mode_output, true, 70},
      {"read-only file system, append",
       [] { faults.open_read_write = FileFailure::write_protected; }, mode_append, true, 70},
      {"read-only file system, creating", [] { faults.create = FileFailure::write_protected; },
       mode_output, false, 70},
      {"not a file", [] { faults.open_write_only = FileFailure::not_a_file; }, mode_output, true,
       75},
      {"not a file, append", [] { faults.open_read_write = FileFailure::not_a_file; }, mode_append,
       true, 75},
      {"locked by another run", [] { faults.lock = FileFailure::sharing_refused; }, mode_output,
       true, 70},
      {"locked by another run, append", [] { faults.lock = FileFailure::sharing_refused; },
       mode_append, true, 70},
  };
  for (const Case& c : cases) {
    fs::remove("VOTE");
    if (c.existing) dir.write("VOTE", "old\r\n");
    // The fault is set after the old file is in place and lifted right after the open, so it can
    // act on that open alone.
    faults = {};
    c.arrange();
    EXPECT_EQ(error_of([&] { open("VOTE", c.mode); }), c.error) << c.what;
    faults = {};
    // The count is not reset between rows. It matters most where append is refused read-write but
    // opens write-only: that open succeeds, error 75 is still raised, and the handle has to be
    // closed again.
    EXPECT_EQ(calls.open_handles, 0) << c.what;
    EXPECT_FALSE(is_open(4)) << c.what;
    if (c.existing) {
      // A failed open must not have cut the file; the cut belongs to the first write-out.
      EXPECT_EQ(dir.read("VOTE"), "old\r\n") << c.what;
    }
  }
}

TEST_F(Files, WriteOutFailuresRaiseTheirErrorWithTheEntryKeptOrDropped) {
  struct Case {
    const char* what;
    void (*arrange)();
    // Where the failure strikes. In mid-statement a refusal keeps the entry and a short write
    // drops it; at close the entry is dropped in all cases.
    bool at_close;
    int error;
    bool still_open;
    // Tells how far the write-out came. The cut precedes the write, so a refused write leaves an
    // empty file, while a refused cut leaves "old".
    std::string file_after;
  } cases[] = {
      // From write byte: the 513th byte writes the buffer out.
      {"refused write", [] { faults.write = FileFailure::access_refused; }, false, 75, true, ""},
      {"refused write, lock", [] { faults.write = FileFailure::sharing_refused; }, false, 70, true,
       ""},
      {"device error", [] { faults.write = FileFailure::device_error; }, false, 57, true, ""},
      {"short write", [] { faults.write_limit = 100; }, false, 61, false, std::string(100, 'a')},
      {"nothing written", [] { faults.write_limit = 0; }, false, 61, false, ""},
      {"refused cut", [] { faults.truncate = FileFailure::access_refused; }, false, 75, true,
       "old"},
      // From close, with "A" and its line end in the buffer.
      {"refused write at close", [] { faults.write = FileFailure::access_refused; }, true, 75,
       false, ""},
      {"short write at close", [] { faults.write_limit = 1; }, true, 61, false, "A"},
      {"refused close", [] { faults.close = FileFailure::access_refused; }, true, 75, false,
       "A\r\n"},
      {"refused close, lock", [] { faults.close = FileFailure::sharing_refused; }, true, 70, false,
       "A\r\n"},
  };
  for (const Case& c : cases) {
    dir.write("VOTE", "old");
    faults = {};
    // Opened before the fault is set, so the failure meets the write-out and not the open.
    open("VOTE", mode_output);
    int error;
    if (c.at_close) {
      print_line("A");
      c.arrange();
      error = error_of([] { close(); });
    } else {
      c.arrange();
      // 598 bytes and the line end are 600, so the buffer of 512 overflows once while the
      // statement is still running.
      error = error_of([] { print_line(std::string(598, 'a')); });
    }
    faults = {};
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(dir.read("VOTE"), c.file_after) << c.what;
    // Asked before is_open, and with the same expectation: an entry that is kept must still hold
    // its handle, and one that is dropped must have released it.
    EXPECT_EQ(calls.open_handles, c.still_open ? 1 : 0) << c.what;
    EXPECT_EQ(is_open(4), c.still_open) << c.what;
    // Ends the entries that were kept, so the next row finds number 4 free; for the others it does
    // nothing.
    close();
  }
}

TEST_F(Files, AfterARefusedWriteTheBufferIsLostButTheFileGoesOn) {
  open("VOTE", mode_output);
  faults.write = FileFailure::access_refused;
  // The 512 bytes of the refused write-out are thrown away and the rest of the statement is not
  // printed. The file therefore ends up with the later "B" line alone, not with a tail of the
  // failed text.
  EXPECT_EQ(error_of([] { print_line(std::string(598, 'a')); }), 75);
  faults = {};
  print_text_and_end("S");  // the failed statement's destination is gone
  EXPECT_EQ(screen, "S\r\n");
  print_line("B");
  close();
  EXPECT_EQ(dir.read("VOTE"), "B\r\n");
}

TEST_F(Files, SelectForPrintOfANumberNotOpenRaises52AndOutputStaysOnTheScreen) {
  // 4 is a valid number with no file; 0, 256 and -1 are outside the range. All give the same
  // error, and the failed select must not redirect the print after it.
  for (int number : {0, 4, 256, -1}) {
    EXPECT_EQ(error_of([&] { select_for_print(number); }), 52) << number;
    print_text_and_end("S");
  }
  EXPECT_EQ(screen, "S\r\nS\r\nS\r\nS\r\n");
}

// ---- The system's own refusals, classified ----------------------------------------

TEST_F(Files, RealRefusalsAreClassified) {
  using platform::FileAccess;
  fs::create_directory("ADIR");
  dir.write("AFILE", "x");
  struct Case {
    const char* path;
    FileFailure failure;
  } cases[] = {
      {"MISSING", FileFailure::file_missing},
      // A missing name is the create's to tell apart (below): the open asks
      // nothing more of the system.
      {"NODIR/MISSING", FileFailure::file_missing},
      {"AFILE/MISSING", FileFailure::directory_missing},
      {"ADIR", FileFailure::access_refused},
  };
  for (const Case& c : cases) {
    // These opens are expected to fail, so there are no handles to close. Both kinds of access
    // must classify alike, since append tries one after the other.
    EXPECT_EQ(real.open_existing(c.path, FileAccess::write_only).failure, c.failure) << c.path;
    EXPECT_EQ(real.open_existing(c.path, FileAccess::read_write).failure, c.failure) << c.path;
  }
  // Here the missing directory is told apart from a missing file, which the open above does not
  // do. It is where error 76 for NODIR/VOTE comes from.
  EXPECT_EQ(real.create("NODIR/NEW", FileAccess::write_only).failure,
            FileFailure::directory_missing);
  EXPECT_EQ(real.create("ADIR", FileAccess::write_only).failure, FileFailure::access_refused);
}

// A FIFO (with or without a reader), a socket and a block device are no files
// to write text to: refused at once, without waiting for a reader.
TEST_F(Files, OddKindsOfFileAreRefusedWithoutWaiting) {
  using platform::FileAccess;
  ASSERT_EQ(::mkfifo("FIFO", 0666), 0);
  int reader = ::open("FIFO", O_RDONLY | O_NONBLOCK);
  ASSERT_EQ(::mkfifo("LONELY", 0666), 0);
  int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "SOCKET");
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<const char*> paths = {"FIFO", "LONELY", "SOCKET"};
  const test::LoopDevice device;  // of the test's own, where one can be attached
  if (device.unusable().empty() && ::mknod("BLOCK", S_IFBLK | 0666, device.number()) == 0)
    paths.push_back("BLOCK");
  for (const char* path : paths) {
    EXPECT_EQ(real.open_existing(path, FileAccess::write_only).failure, FileFailure::not_a_file)
        << path;
    EXPECT_EQ(real.open_existing(path, FileAccess::read_write).failure, FileFailure::not_a_file)
        << path;
    EXPECT_EQ(real.create(path, FileAccess::write_only).failure, FileFailure::not_a_file) << path;
  }
  ::close(reader);
  ::close(socket);
}

// Whether another open of the file (or directory) finds it locked.
bool locked_elsewhere(const char* path) {
  // flock locks belong to the open file description, so a second open conflicts even within the
  // same process. The path has to exist: a failed open makes flock fail with another errno, and
  // the answer is false.
  int other = ::open(path, O_RDONLY);
  // LOCK_NB returns at once instead of waiting for the holder. If the lock is obtained, the close
  // below gives it back.
  bool locked = ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(other);
  return locked;
}

TEST_F(Files, EachFileIsLockedFromOpenToClose) {
  open("VOTE", mode_append);
  EXPECT_TRUE(locked_elsewhere("VOTE"));
  close();
  EXPECT_FALSE(locked_elsewhere("VOTE"));

  faults.no_locks = true;  // a file system without locks: used without them
  open("VOTE", mode_output);
  print_line("A");
  close();
  EXPECT_EQ(dir.read("VOTE"), "A\r\n");
}

// VOTE.U7 is named in the step but not created by the test that uses this, so it covers a file
// with nothing to lock yet.
const StepFile list_and_two_files[] = {
    {"VOTE", mode_append}, {"VOTE.U7", mode_output}, {"VOTE.S7", mode_output}};

// Nothing is locked while the new versions are written; the list's open locks
// the directory and every file that exists, to the step's end (or to the
// close all of the program's end).
TEST_F(Files, TheWriteStepLocksTheDirectoryAndEachFileFromTheListsOpen) {
  dir.write("VOTE", "old\r\n");
  dir.write("VOTE.S7", "x");
  const char* locked_paths[] = {".", "VOTE", "VOTE.S7"};
  for (bool by_close_all : {false, true}) {
    begin_write_step(list_and_two_files);
    for (const char* path : locked_paths) EXPECT_FALSE(locked_elsewhere(path)) << path;
    open("VOTE", mode_append);
    for (const char* path : locked_paths) EXPECT_TRUE(locked_elsewhere(path)) << path;
    if (by_close_all) {
      close_all();
    } else {
      close();
      end_write_step();
    }
    for (const char* path : locked_paths) EXPECT_FALSE(locked_elsewhere(path)) << path;
  }
  EXPECT_FALSE(fs::exists("VOTE.U7"));

  faults.lock = FileFailure::sharing_refused;  // another run kept it for 10 seconds
  begin_write_step(list_and_two_files);
  EXPECT_EQ(error_of([] { open("VOTE", mode_append); }), 70);
  close_all();
  EXPECT_FALSE(locked_elsewhere("."));
  faults.lock = FileFailure::none;
  faults.no_locks = true;
  begin_write_step(list_and_two_files);
  EXPECT_EQ(error_of([] { open("VOTE", mode_append); }), 0);
  close();
  end_write_step();
  EXPECT_EQ(dir.read("VOTE"), "old\r\n");
  EXPECT_EQ(dir.read("VOTE.S7"), "x");
  EXPECT_TRUE(write_step_ran_unlocked());
}

// ---- The write step: new versions, the commit, the way back ------------------------

const StepFile subject_step[] = {{"VOTE", mode_append},
                                 {"VOTE.U7", mode_output},
                                 {"VOTE.S7", mode_output},
                                 {"VOTE.P7", mode_output}};

// The step as the vote files take it: U empty, S and P one line each, the
// commit, then the list line. Stops at the first error.
void write_subject() {
  begin_write_step(subject_step);
  open("VOTE.U7", mode_output);
  close();
  open("VOTE.S7", mode_output);
  print_line("new s");
  close();
  open("VOTE.P7", mode_output);
  print_line("new p");
  close();
  open("VOTE", mode_append);
  print_line("[7] - new");
  close();
  end_write_step();
}

// The directory's names, hidden ones included.
std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted to be comparable with a list.
  std::sort(names.begin(), names.end());
  return names;
}

// The list ends its text with a 0x1A and has bytes after it, so a step has to cut it before
// appending, and a failed step has both the mark and the tail to preserve.
void write_old_subject(const test::TempDir& dir) {
  dir.write("VOTE",
            "[7] - old\r\n\x1A"
            "stale");
  dir.write("VOTE.U7", "old u");
  dir.write("VOTE.S7", "old s");
  dir.write("VOTE.P7", "old p");
}

ino_t inode_of(const char* path) {
  struct stat info {};
  // lstat looks at the name itself and not at a link's target. 0 stands for a name that cannot be
  // looked up.
  return ::lstat(path, &info) == 0 ? info.st_ino : 0;
}

// Each file written and flushed before the next; the record written and
// flushed with its directory; the three renamed; the list cut, written and
// flushed; the directory flushed again for the renames, and once more for the
// record's removal, after the locks.
TEST_F(Files, TheStepFlushesEachFileAndListsTheSubjectLast) {
  write_old_subject(dir);
  const ino_t old_s = inode_of("VOTE.S7");
  write_subject();
  // U: flushed; S, P: written, flushed; the record; the renames; the list cut,
  // written and flushed; the directory; the record's removal. A new version is
  // empty from the start: it needs no cut.
  EXPECT_EQ(calls.trail, "FWFWFWFDRRRTWFDD");
  EXPECT_EQ(dir.read("VOTE.U7"), "");
  EXPECT_EQ(dir.read("VOTE.S7"), "new s\r\n");
  EXPECT_EQ(dir.read("VOTE.P7"), "new p\r\n");
  EXPECT_EQ(dir.read("VOTE"), "[7] - old\r\n[7] - new\r\n");
  EXPECT_NE(inode_of("VOTE.S7"), old_s) << "written in place, not replaced";
  EXPECT_EQ(names_here(), (std::vector<std::string>{"VOTE", "VOTE.P7", "VOTE.S7", "VOTE.U7"}));
}

// A new version keeps the old file's permission bits and owner, whatever the umask.
// Only root can give the old file to another owner; any other user checks that
// it stays the user's own.
TEST_F(Files, AReplacedFileKeepsItsPermissionBitsAndOwner) {
  const bool root = ::geteuid() == 0;
  // As root, the owner and group are set to numbers unlike the process's own, so a new version
  // that merely kept its creator's owner would be noticed.
  const uid_t owner = root ? 1234 : ::geteuid();
  const gid_t group = root ? 5678 : ::getegid();
  write_old_subject(dir);
  ASSERT_EQ(::chmod("VOTE.S7", 0640), 0);
  if (root) {
    ASSERT_EQ(::chown("VOTE.S7", owner, group), 0);
  }
  write_subject();
  struct stat info {};
  ASSERT_EQ(::stat("VOTE.S7", &info), 0);
  // The mask removes the file type, leaving the permission bits with set-user, set-group and
  // sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, owner);
  EXPECT_EQ(info.st_gid, group);
}

// A rename would change more than the bytes: the file is written in place,
// through the link, into every name of the file, into the device.
TEST_F(Files, LinksSeveralNamesAndDevicesAreWrittenInPlace) {
  write_old_subject(dir);
  // One obstacle per file: S becomes a symbolic link to TARGET, P gets a second name, and U
  // becomes a link to a device. Renaming a new file over them would replace the link, or leave "P7
  // TOO" with the old text.
  fs::remove("VOTE.S7");
  dir.write("TARGET", "old s");
  fs::create_symlink("TARGET", "VOTE.S7");
  ASSERT_EQ(::link("VOTE.P7", "P7 TOO"), 0);
  fs::remove("VOTE.U7");
  fs::create_symlink("/dev/null", "VOTE.U7");
  write_subject();
  EXPECT_TRUE(fs::is_symlink("VOTE.S7"));
  EXPECT_TRUE(fs::is_symlink("VOTE.U7"));
  EXPECT_EQ(dir.read("TARGET"), "new s\r\n");
  EXPECT_EQ(dir.read("P7 TOO"), "new p\r\n");
  EXPECT_EQ(dir.read("VOTE.P7"), "new p\r\n");
}

// Where no temporary file can be made, the file is written in place as an
// open would write it.
TEST_F(Files, WithoutATemporaryFileTheFileIsWrittenInPlace) {
  write_old_subject(dir);
  const ino_t old_s = inode_of("VOTE.S7");
  faults.create_temporary = FileFailure::access_refused;
  write_subject();
  EXPECT_EQ(inode_of("VOTE.S7"), old_s);
  EXPECT_EQ(dir.read("VOTE.S7"), "new s\r\n");
  // By file: TF for U, then TWF for S, P and the list. Each now needs a cut because the old bytes
  // are still there, and with nothing to rename the directory is not flushed.
  EXPECT_EQ(calls.trail, "TFTWFTWFTWF") << "nothing to rename";
}

// Every failure of the step raises its error and leaves the subject's files
// as they were (the list included), with no temporary file left behind.
TEST_F(Files, AFailedStepLeavesTheFilesAsTheyWere) {
  struct Case {
    const char* what;
    void (*arrange)();
    int error;
  } cases[] = {
      {"a short write", [] { faults.write_limit = 3; }, 61},
      {"a refused write", [] { faults.write = FileFailure::access_refused; }, 75},
      {"a flush that finds the disk full", [] { faults.flush = FileFailure::disk_full; }, 61},
      {"a flush that fails", [] { faults.flush = FileFailure::device_error; }, 57},
  };
  for (const Case& c : cases) {
    write_old_subject(dir);
    faults = {};
    c.arrange();
    EXPECT_EQ(error_of(write_subject), c.error) << c.what;
    faults = {};
    close_all();
    EXPECT_EQ(dir.read("VOTE"),
              "[7] - old\r\n\x1A"
              "stale")
        << c.what;
    EXPECT_EQ(dir.read("VOTE.S7"), "old s") << c.what;
    EXPECT_EQ(dir.read("VOTE.P7"), "old p") << c.what;
    EXPECT_EQ(names_here(), (std::vector<std::string>{"VOTE", "VOTE.P7", "VOTE.S7", "VOTE.U7"}))
        << c.what;
  }
}

// The append fails after the subject files took their names: the list alone
// is put back, its end mark and the bytes after it included.
TEST_F(Files, AFailedAppendPutsTheListBack) {
  struct Case {
    const char* what;
    std::string before;
    void (*arrange)();
    int error;
  } cases[] = {
      {"short write", "[3] - old\r\n", [] { faults.write_limit = 4; }, 61},
      {"short write over a 0x1A",
       "[3] - old\r\n\x1A"
       "stale",
       [] { faults.write_limit = 4; }, 61},
      {"short write after NUL bytes", "[3] - old\r\n" + std::string(18, '\0'),
       [] { faults.write_limit = 4; }, 61},
      {"flush finds the disk full",
       "[3] - old\r\n\x1A"
       "stale",
       [] { faults.flush = FileFailure::disk_full; }, 61},
      {"refused cut over a 0x1A",
       "[3] - old\r\n\x1A"
       "stale",
       [] { faults.truncate = FileFailure::access_refused; }, 75},
  };
  for (const Case& c : cases) {
    fs::remove("VOTE");
    dir.write("VOTE", c.before);
    faults = {};
    // The fault comes after the open, whose scan for the end of text has to succeed. No write step
    // is begun, so putting the list back does not depend on one.
    open("VOTE", mode_append);
    c.arrange();
    select_for_print(4);
    // The line is 11 bytes and stays in the buffer until the close, so the error comes from there.
    // With a limit of 4, "[7] " has already reached the file and has to be taken out again.
    EXPECT_EQ(error_of([] {
                print_text_and_end("[7] - new");
                close();
              }),
              c.error)
        << c.what;
    faults = {};
    // Compared as hex because the NUL bytes and the 0x1A at the end count as well: restoring the
    // text alone would not be enough.
    EXPECT_EQ(hex(dir.read("VOTE")), hex(c.before)) << c.what;
    EXPECT_FALSE(is_open(4)) << c.what;
  }
}

// A device or a pipe keeps nothing to flush: no error.
TEST_F(Files, AFlushThatTheFileCannotDoIsNoError) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // The system refuses to sync such handles. If that counted as a failure, a step with a file that
  // leads to /dev/null could not finish.
  for (int handle : {null, pipe_ends[1]}) EXPECT_TRUE(real.flush(handle).ok()) << handle;
  ::close(null);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST_F(Files, AFullDeviceIsAShortWriteNotARefusal) {
  int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const std::uint8_t bytes[] = {'A', 'B'};
  // The system reports a full disk as an error, but the operation turns it into a success with 0
  // bytes taken. The layer then has one test for a full disk, fewer bytes than asked, and raises
  // 61.
  FileResult written = real.write(full, bytes, sizeof bytes);
  ::close(full);
  EXPECT_TRUE(written.ok());
  EXPECT_EQ(written.value, 0);
}

TEST_F(Files, NoFreeHandleRaises67ForOutputAnd75ForAppend) {
  dir.write("VOTE", "old\r\n");
  // With the limit at the lowest free descriptor, the next open has no handle.
  int lowest = ::open("/dev/null", O_RDONLY);
  // Descriptors are given out from the lowest free number, so all those below this one are in use.
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // The copy keeps the hard limit. Only the soft one is lowered, so it can be raised again without
  // privileges.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ::setrlimit(RLIMIT_NOFILE, &tight);
  // The errors are stored and compared after the limit is restored, because the checks themselves
  // need files.
  int output = error_of([] { open("VOTE", mode_output); });
  int append = error_of([] { open("VOTE", mode_append); });
  int missing = error_of([] { open("NEW", mode_output); });
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(output, 67);
  EXPECT_EQ(append, 75);
  EXPECT_EQ(missing, 67);  // a missing file as well
  EXPECT_FALSE(is_open(4));
  EXPECT_EQ(dir.read("VOTE"), "old\r\n");
}

// ---- A character device opened by its path -------------------------------------------

class CharacterDevice : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // Opening "null" looks for NULL in the current directory, so this link leads an ordinary name
    // to a character device.
    fs::create_symlink("/dev/null", "NULL");
  }
};

TEST_F(CharacterDevice, EachStatementIsWrittenAtItsEndWithout1A) {
  for (std::uint16_t mode : {mode_output, mode_append}) {
    // Resetting also clears the handle count, which is right only because no file is open at this
    // point.
    calls = {};
    open("null", mode);
    select_for_print(4);
    // The text is held until the statement ends, so there is no write yet, and its 0x1A is dropped
    // on the way to a device, unlike in a file on disk.
    print_text_and_continue("A\x1A");
    EXPECT_EQ(calls.writes, 0);
    print_text_and_end("B");
    EXPECT_EQ(calls.written, "AB\r\n");
    // One write for each byte: A, B, 0D and 0A. Nothing is left for the close to write.
    EXPECT_EQ(calls.write_sizes, (std::vector<std::size_t>{1, 1, 1, 1}));
    close();
    EXPECT_EQ(calls.writes, 4);
    EXPECT_EQ(calls.truncates, 0);            // never cut
    EXPECT_EQ(calls.sizes + calls.reads, 0);  // never scanned
  }
}

TEST_F(CharacterDevice, AFailedWriteRaises57) {
  struct Case {
    const char* what;
    bool console;
    FileFailure failure;
    long long limit;
    int error;
  } cases[] = {
      {"refused", false, FileFailure::access_refused, -1, 57},
      {"refused by a lock", false, FileFailure::sharing_refused, -1, 57},
      {"short", false, FileFailure::none, 0, 57},
      {"console short by one byte", true, FileFailure::none, 0, 0},
  };
  for (const Case& c : cases) {
    faults = {};
    faults.console = c.console;
    open("null", mode_output);
    faults.write = c.failure;
    faults.write_limit = c.limit;
    // An empty line still sends 0D and 0A, which is enough to meet the fault.
    EXPECT_EQ(error_of([] { print_line(""); }), c.error) << c.what;
    faults = {};
    // A failed write on a device keeps the entry, so the number stays taken until it is closed.
    EXPECT_TRUE(is_open(4)) << c.what;
    close();
  }
}

TEST_F(CharacterDevice, RefusedRawTransferRaises57AndLeavesTheNumberFree) {
  faults.raw = FileFailure::other;
  // The device has already been opened when raw transfer is refused, so the open must close that
  // handle before it raises; TearDown counts it.
  EXPECT_EQ(error_of([] { open("null", mode_output); }), 57);
  EXPECT_FALSE(is_open(4));
}

}  // namespace
}  // namespace tallygen
