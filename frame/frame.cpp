#include "frame/frame.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "frame/end_list.h"
#include "frame/error.h"
#include "frame/report.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tallygen {
namespace {

// The stop code: 0 while running and after a normal end, else the message code
// of what stopped the program. Only errors and breaks get the key wait.
enum StopCode : unsigned {
  running = 0,
  error_group = 0x1000,
  break_code = 0x8005,
  startup_group = 0x9800,
  signal_group = 0xFF00,
};

unsigned stop_code = running;
// SIGTERM or SIGHUP that arrived during the end list's key wait: it ends the
// wait and decides the exit status.
int ending_signal = 0;
bool stdin_console = false;
bool stdout_console = false;
const ProgramParts* program = nullptr;

constexpr char usage[] =
    "Usage: tallygen\n"
    "Creates one vote subject: asks for a topic, the number of answers, the\n"
    "question lines, the answers and a vote file identifier, then writes\n"
    "VOTE.U<id>, VOTE.S<id> and VOTE.P<id> and appends a line to VOTE in the\n"
    "current directory.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

std::optional<int> answer_option(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  if (std::strcmp(argv[1], "--help") == 0) {
    platform::write_stdout(usage);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    platform::write_stdout("tallygen " TALLYGEN_VERSION "\n");
    return 0;
  }
  return std::nullopt;  // anything else is the caller's own and is ignored
}

// NO87: a value that is not empty is echoed, leading blanks skipped, before anything else.
void echo_no87() {
  const char* value = platform::environment("NO87");
  if (value == nullptr || *value == '\0') return;
  while (*value == ' ') ++value;
  platform::write_stdout(std::string(value) + "\r\n");
}

void key_wait() {
  if (stop_code == running || stop_code >= startup_group) return;
  if (!stdin_console || !stdout_console) return;
  platform::write_stdout(std::string("\r\n").append(key_wait_text));
  platform::pause_briefly();
  platform::discard_typeahead();
  if (platform::read_key() == platform::key_interrupted) {
    int signal = platform::take_pending_signal();
    if (signal == SIGTERM || signal == SIGHUP) ending_signal = signal;
  }
  platform::write_stdout("\r\n");
}

int exit_status(int status) { return ending_signal ? 128 + ending_signal : status; }

void restore_console() {
  if (program) program->restore_console();
}

void restore_modes() {
  platform::leave_raw_input();
  platform::restore_signal_handlers();
}

void close_all_files() {
  if (program) program->close_all_files();
}

void emergency_restore() {
  platform::terminal::restore_emergency();
  platform::restore_input_emergency();
}

void start_up(const ProgramParts& parts) {
  program = &parts;
  stdin_console = platform::is_terminal(0);
  stdout_console = platform::is_terminal(1);
  platform::install_signal_handlers(emergency_restore);
  if (stdin_console) platform::enter_raw_input(0);
  platform::set_utf8_input(platform::locale_is_utf8());
  register_end_action(close_all_files);
  register_end_action(key_wait);
  register_end_action(restore_console);
  register_end_action(restore_modes);
  parts.start_console(stdin_console, stdout_console);
}

// Runs what is left of the end list; what fails now cannot be reported any more.
void finish_end_list() {
  for (;;) {
    try {
      run_end_list();
      return;
    } catch (...) {
    }
  }
}

int stop_with_error(const RunError& error) {
  stop_code = error_group | static_cast<unsigned>(error.number);
  platform::write_stdout(error_report(error.number, error.place));
  finish_end_list();
  return exit_status(error.number);
}

int stop_with_break() {
  stop_code = break_code;
  platform::write_stdout(break_text);
  finish_end_list();
  return exit_status(130);
}

int stop_with_signal(int signal) {
  stop_code = signal_group | static_cast<unsigned>(signal);
  finish_end_list();
  return 128 + signal;
}

int run(const ProgramParts& parts) {
  try {
    try {
      parts.main_procedure();
      run_end_list();  // the normal end; closing a file may still fail
      return 0;
    } catch (const std::bad_alloc&) {
      raise_error(7);
    }
  } catch (const RunError& error) {
    return stop_with_error(error);
  } catch (const BreakRequest&) {
    return stop_with_break();
  } catch (const SignalStop& stop) {
    return stop_with_signal(stop.signal);
  }
}

}  // namespace

void break_program() { throw BreakRequest{}; }

void check_signals() {
  switch (int signal = platform::take_pending_signal()) {
    case 0: return;
    case SIGINT: break_program();
    default: throw SignalStop{signal};
  }
}

int program_entry(int argc, char** argv, const ProgramParts& parts) {
  stop_code = running;
  ending_signal = 0;
  if (auto status = answer_option(argc, argv)) return *status;
  echo_no87();
  try {
    start_up(parts);
  } catch (const std::bad_alloc&) {
    stop_code = startup_group | 7;
    platform::write_stdout(startup_failure_report("Out of memory"));
    finish_end_list();
    return 1;
  }
  return run(parts);
}

}  // namespace tallygen
