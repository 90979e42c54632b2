// The platform's seams: only tests and fuzz targets call them. The platform's
// own files that define them, beside the state they reach, include this too.
#pragma once
#include <cstddef>

namespace tallygen::platform {

struct FileOps;  // platform/os_files.h

// Replaces the file calls (fault injection); nullptr goes back to the real ones.
void set_file_ops(const FileOps* ops);

// Every handler at once, as a program that holds a terminal has them; and
// what each signal did before put back, the signal mask too (the program
// itself never does: it ends with its handlers in place).
void install_signal_handlers(void (*emergency_restore)());
void restore_signal_handlers();

}  // namespace tallygen::platform

namespace tallygen::platform::terminal {

// Where the gathered bytes go at flush instead of a terminal: `write` is
// called once per flush that has anything to send.
struct Sink {
  void (*write)(void* context, const char* bytes, std::size_t count);
  void* context;
};
// Shows the screen on `sink`, as attach() does on a terminal of 80 x 25.
void attach_sink(const Sink& sink);

}  // namespace tallygen::platform::terminal
