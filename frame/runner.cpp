#include "frame/runner.h"

#include <csignal>
#include <new>
#include <string>

#include "console/console.h"
#include "console/print.h"
#include "core/error.h"
#include "core/refusal.h"
#include "core/stop.h"
#include "files/files.h"
#include "frame/command_line.h"
#include "frame/end_list.h"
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
  refused_code = 0x9900,
  signal_group = 0xFF00,
};

struct State {
  unsigned stop_code = running;
};
State runner;

// For a terminal that cannot show the screen, named by its TERM.
std::string dumb_terminal_text() {
  const char* type = platform::environment("TERM");
  return std::string("tallygen: this terminal cannot move the cursor (TERM=") + (type ? type : "") +
         "); run it in one that can, or with both standard input and standard output "
         "redirected\n";
}

// NO87: a value that is not empty is echoed, leading blanks skipped, before anything else.
void echo_no87() {
  const char* value = platform::environment("NO87");
  if (value == nullptr || *value == '\0') return;
  while (*value == ' ') ++value;
  platform::write_stdout(std::string(value) + "\r\n");
}

// Any signal ends the wait as a key would, but one about the terminal.
void key_wait() {
  if (runner.stop_code == running || runner.stop_code >= startup_group) return;
  if (!console::both_handles_console()) return;
  console::new_line();
  console::put_text(key_wait_text);
  console::send();
  platform::pause_briefly();
  console::discard_typeahead();
  while (!console::read_any_key())
    if (console::act_on_signals()) break;
  console::new_line();
}

// Redirected input that ran out while its lines ended with a line feed alone,
// which ends no line: one line on standard error says how lines end. It goes
// after the end list, so that a terminal has been handed back and the line
// lands below the report.
constexpr int input_past_end = 62;
constexpr char line_feed_hint[] =
    "tallygen: answers end with a carriage return (\\r): printf 'Topic\\r2\\r...'\n";

void hint_at_line_ends(const core::RunError& error) {
  if (error.number == input_past_end && console::input_had_line_feeds_only())
    platform::write_stderr(line_feed_hint);
}

int exit_status(int status) {
  const int signal = core::signal_while_ending();
  return signal ? 128 + signal : status;
}

// False when the console cannot start: nothing was changed, and the end list
// has nothing to do.
bool start_up() {
  register_end_action(files::close_all);
  register_end_action(key_wait);
  register_end_action(console::restore);
  return console::start();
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
  runner.stop_code = code;
  core::begin_ending();
}

// A new line, the message, " in module TALLYGEN at address XXXX:XXXX", a new line.
void show_error_report(const core::RunError& error) {
  console::new_line();
  console::put_text(core::error_message(error.number));
  console::put_text(error_location(error.place));
  console::new_line();
}

int stop_with_error(const core::RunError& error) {
  stop(error_group | static_cast<unsigned>(error.number));
  show_error_report(error);
  finish_end_list();
  hint_at_line_ends(error);
  return exit_status(error.number);
}

// A refusal ends the run as a normal end does, without the key wait; its
// reason goes below what the terminal shows once it has been handed back.
int stop_with_refusal(const core::Refusal& refusal) {
  stop(refused_code);
  finish_end_list();
  platform::write_stderr("tallygen: " + refusal.reason + "\n");
  return exit_status(refusal.status);
}

int stop_with_break() {
  stop(break_code);
  console::put_text(break_text);
  finish_end_list();
  return exit_status(130);
}

int stop_with_signal(int signal) {
  stop(signal_group | static_cast<unsigned>(signal));
  finish_end_list();
  return exit_status(128 + signal);
}

// The one place that says what a stop request means.
int stop_as_requested(const core::StopRequest& request) {
  return request.signal == SIGINT ? stop_with_break() : stop_with_signal(request.signal);
}

// The normal end, with the dialogue's status. A signal that came after the
// last wait is acted on before it; one that comes during it decides the exit
// status.
int end_normally(int status) {
  console::act_on_signals();
  core::begin_ending();
  run_end_list();  // closing a file may still fail
  console::act_on_signals();
  return exit_status(status);
}

// The dialogue, and the end every way it can end.
int run_dialogue(const Command& command, const Settings& settings) {
  try {
    try {
      const int status = command.run(settings);
      return end_normally(status);
    } catch (const std::bad_alloc&) {
      core::raise_error(7);
    }
  } catch (const core::RunError& error) {
    return stop_with_error(error);
  } catch (const core::StopRequest& request) {
    return stop_as_requested(request);
  } catch (const core::Refusal& refusal) {
    return stop_with_refusal(refusal);
  }
}

// A report: what the command writes on standard output; a failure is its
// message on standard error ("tallygen: --check: Permission denied") and its
// number as the status, a stop signal 128 plus its number.
int run_report(const Command& command, const Settings& settings) {
  int status = 0;
  try {
    try {
      status = command.run(settings);
      // A stop signal cut a write short, which only noted it: it ends the report.
      while (const int signal = platform::take_pending_signal()) core::act_on_stop_signal(signal);
    } catch (const std::bad_alloc&) {
      core::raise_error(7);
    }
  } catch (const core::RunError& error) {
    status = error.number;
    platform::write_stderr("tallygen: --" + std::string(command.option) + ": " +
                           std::string(core::error_message(status)) + "\n");
  } catch (const core::StopRequest& request) {
    status = 128 + request.signal;
  }
  return status;
}

// A run that found no lock to take says so once the terminal is handed back.
int noting_a_run_without_locks(int status) {
  if (files::write_step_ran_unlocked())
    platform::write_stderr(
        "tallygen: no file locks here: the files were written without taking turns with other "
        "runs\n");
  return status;
}

}  // namespace

// The command line is answered before a closed standard handle is opened on
// /dev/null: an answer that cannot be written (tallygen --help >&-) fails.
int program_entry(int argc, char** argv, const Program& program) {
  Reading reading{&program.commands.front(), {}};
  if (has_options(argc, argv))
    if (auto status = read_command_line(argc, argv, program, reading)) return *status;
  platform::open_missing_standard_handles();
  runner = State{};
  core::begin_running();
  platform::catch_stop_signals();
  if (reading.command->way == Way::report) return run_report(*reading.command, reading.settings);
  echo_no87();
  try {
    if (!start_up()) {
      platform::write_stderr(dumb_terminal_text());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    stop(startup_group | 7);
    platform::write_stdout(startup_failure_report("Out of memory"));
    finish_end_list();
    return 1;
  }
  return noting_a_run_without_locks(run_dialogue(*reading.command, reading.settings));
}

}  // namespace tallygen::frame
