// The program frame: start-up, the end list, the break path, the error report
// and the exit status.
#pragma once
#include <string_view>

namespace tallygen::frame {

// Thrown by break_program(): Ctrl-C or Ctrl-Break while a line is edited.
struct BreakRequest {};
// Thrown when SIGTERM or SIGHUP asks the program to end.
struct SignalStop {
  int signal;
};

// The break path: "*Break*" at the cursor, then the end list. Does not return.
[[noreturn]] void break_program();

// Acts on a signal that has arrived: SIGINT takes the break path (after
// `before_break`, which lets the line editor show its line to the end), SIGTERM
// and SIGHUP end the program through the end list. Once the program is ending
// a signal only stops its waits for output (and SIGTERM or SIGHUP decides the
// exit status). A new window size redraws the screen; SIGTSTP, SIGTTIN and
// SIGTTOU hand the terminal back as found and stop the program, which takes it
// again and redraws the screen on SIGCONT. Returns when none is pending: true
// when, the program ending, one asked it to stop.
bool check_signals(void (*before_break)() = nullptr);

// What the frame needs of the console, which lies above it: main() hands it in.
struct FrameConsole {
  // False when a standard handle is a terminal that cannot show the screen.
  bool (*can_start)();
  // The redirection state, the keyboard's raw input and the screen.
  void (*start)();
  // At the end: the terminal as it was found. The emergency form is
  // async-signal-safe, for a dying process.
  void (*restore)();
  void (*restore_emergency)();
  // Stopped from outside: the terminal as found while the program stands
  // still, and taken again with the whole screen drawn anew when it goes on.
  void (*suspend)();
  void (*resume)();
  // The whole screen drawn anew, after the terminal's size changed.
  void (*redraw)();
  // Whether both standard handles are the console (the key wait needs it).
  bool (*both_handles_console)();
  // The frame's texts go where screen output goes: at the cursor, wrapping at
  // the last column, or to standard output when that is redirected.
  void (*show_text)(std::string_view text);
  void (*show_new_line)();
  // What was gathered for the screen goes out, before a pause.
  void (*send)();
  // The key wait: keys typed ahead are dropped, then one key is read; false
  // when a signal came first.
  void (*discard_typeahead)();
  bool (*read_key)();
  // Whether redirected standard input, as far as it was read, held line feeds
  // and no carriage return.
  bool (*input_had_line_feeds_only)();
};

// What the frame starts, runs and ends.
struct ProgramParts {
  FrameConsole console;
  void (*close_all_files)();
  void (*main_procedure)();
};

// Runs the whole program and returns its exit status: 0 after a normal end,
// the error number after a run-time error report, 130 after a break, 128 plus
// the signal's number after SIGTERM or SIGHUP, 1 after a start-up failure;
// or, before anything else, the status of an answered or refused option
// (frame/command_line.h).
int program_entry(int argc, char** argv, const ProgramParts& parts);

}  // namespace tallygen::frame
