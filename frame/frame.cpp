#include "frame/frame.h"

#include <csignal>
#include <new>
#include <optional>
#include <string>

#include "frame/command_line.h"
#include "frame/end_list.h"
#include "frame/error.h"
#include "frame/report.h"
#include "platform/process.h"

namespace tallygen::frame {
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

struct State {
  unsigned stop_code = running;
  // Set once the end list has begun: a signal then no longer stops the program.
  bool ending = false;
  // SIGTERM or SIGHUP that arrived while the program was ending: it decides
  // the exit status.
  int ending_signal = 0;
  const ProgramParts* parts = nullptr;
};
State frame;

const FrameConsole& console() { return frame.parts->console; }

constexpr char dumb_terminal_text[] =
    "tallygen: this terminal cannot move the cursor (TERM=dumb); run it in one that can,"
    " or with both standard input and standard output redirected\n";

// NO87: a value that is not empty is echoed, leading blanks skipped, before anything else.
void echo_no87() {
  const char* value = platform::environment("NO87");
  if (value == nullptr || *value == '\0') return;
  while (*value == ' ') ++value;
  platform::write_stdout(std::string(value) + "\r\n");
}

// Any signal ends the wait as a key would, but one about the terminal.
void key_wait() {
  if (frame.stop_code == running || frame.stop_code >= startup_group) return;
  if (!console().both_handles_console()) return;
  console().show_new_line();
  console().show_text(key_wait_text);
  console().send();
  platform::pause_briefly();
  console().discard_typeahead();
  while (!console().read_key())
    if (check_signals()) break;
  console().show_new_line();
}

// Redirected input that ran out while its lines ended with a line feed alone,
// which ends no line: one line on standard error says how lines end. It goes
// after the end list, so that a terminal has been handed back and the line
// lands below the report.
constexpr int input_past_end = 62;
constexpr char line_feed_hint[] =
    "tallygen: answers end with a carriage return (\\r): printf 'Topic\\r2\\r...'\n";

void hint_at_line_ends(const RunError& error) {
  if (error.number == input_past_end && console().input_had_line_feeds_only())
    platform::write_stderr(line_feed_hint);
}

int exit_status(int status) { return frame.ending_signal ? 128 + frame.ending_signal : status; }

void close_all_files() { frame.parts->close_all_files(); }
void restore_console() { console().restore(); }

void start_up(const ProgramParts& parts) {
  frame.parts = &parts;
  platform::install_signal_handlers(parts.console.restore_emergency);
  register_end_action(close_all_files);
  register_end_action(key_wait);
  register_end_action(restore_console);
  register_end_action(platform::restore_signal_handlers);
  parts.console.start();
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

void stop(unsigned code) {
  frame.stop_code = code;
  frame.ending = true;
}

// A new line, the message, " in module TALLYGEN at address XXXX:XXXX", a new line.
void show_error_report(const RunError& error) {
  console().show_new_line();
  console().show_text(error_message(error.number));
  console().show_text(error_location(error.place));
  console().show_new_line();
}

int stop_with_error(const RunError& error) {
  stop(error_group | static_cast<unsigned>(error.number));
  show_error_report(error);
  finish_end_list();
  hint_at_line_ends(error);
  return exit_status(error.number);
}

int stop_with_break() {
  stop(break_code);
  console().show_text(break_text);
  finish_end_list();
  return exit_status(130);
}

int stop_with_signal(int signal) {
  stop(signal_group | static_cast<unsigned>(signal));
  finish_end_list();
  return exit_status(128 + signal);
}

// The normal end. A signal that came after the last wait is acted on before
// it; one that comes during it decides the exit status.
int end_normally() {
  check_signals();
  frame.ending = true;
  run_end_list();  // closing a file may still fail
  check_signals();
  return exit_status(0);
}

int run(const ProgramParts& parts) {
  try {
    try {
      parts.main_procedure();
      return end_normally();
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

// Stopped from outside: the terminal as found while the program stands still.
void stop_for_a_while(int signal) {
  console().suspend();
  platform::stop_as_by(signal);
}

bool is_about_the_terminal(int signal) {
  return signal == SIGWINCH || signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU ||
         signal == SIGCONT;
}

// A new window size, or a stop from outside and going on again. Before the
// console is there (a test's frame), there is nothing to draw or hand back.
void act_on_terminal_signal(int signal) {
  if (frame.parts == nullptr) return;
  switch (signal) {
    case SIGWINCH: console().redraw(); break;
    case SIGCONT: console().resume(); break;
    default: stop_for_a_while(signal);
  }
}

}  // namespace

void break_program() { throw BreakRequest{}; }

bool check_signals(void (*before_break)()) {
  bool asked_to_stop = false;
  while (const int signal = platform::take_pending_signal()) {
    if (is_about_the_terminal(signal)) {
      act_on_terminal_signal(signal);
      continue;
    }
    platform::stop_waiting_for_output();  // whatever follows, the program ends
    asked_to_stop = true;
    if (frame.ending) {
      if (signal != SIGINT) frame.ending_signal = signal;
      continue;
    }
    if (signal != SIGINT) throw SignalStop{signal};
    if (before_break) before_break();
    break_program();
  }
  return asked_to_stop;
}

int program_entry(int argc, char** argv, const ProgramParts& parts) {
  platform::open_missing_standard_handles();
  frame = State{};
  if (auto status = answer_command_line(argc, argv)) return *status;
  echo_no87();
  if (!parts.console.can_start()) {
    platform::write_stderr(dumb_terminal_text);
    return 1;
  }
  try {
    start_up(parts);
  } catch (const std::bad_alloc&) {
    stop(startup_group | 7);
    platform::write_stdout(startup_failure_report("Out of memory"));
    finish_end_list();
    return 1;
  }
  return run(parts);
}

}  // namespace tallygen::frame
