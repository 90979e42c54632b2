// The renderer's link to the terminal: the descriptor (or a test's sink) the
// bytes go to, what the terminal is (TERM, its size, whether it returns at LF),
// the one write of the gathered bytes, and the bytes that put it back when the
// process dies. The sequences themselves are the renderer's (terminal.cpp).
#pragma once
#include <string>
#include <string_view>

namespace tallygen::platform::terminal {
struct Sink;
}

namespace tallygen::platform::terminal::io {

// The terminal at `fd` (-1: none), or a sink in its place; either forgets the
// emergency bytes.
void connect(int fd);
void connect_sink(const Sink& sink);
bool connected();

// Whether the terminal's output turns LF into CR LF (ONLCR); false for a sink.
bool lf_returns();
// Whether TERM names exactly `name`.
bool type_is(const char* name);
// Whether TERM is of the family `name`: the name itself, or it and a variant
// after a '-' ("linux-16color", "vt100-am").
bool type_of_family(const char* name);
// The terminal's own size; false (the arguments untouched) when it cannot be had.
bool window_size(int& columns, int& rows);

// Writes `bytes` and takes them out. A signal that stops the write keeps the
// rest in `bytes` and gives false; a terminal that is gone takes them all.
bool send(std::string& bytes);

// What terminal::writable() gives: a descriptor open for writing on the
// terminal at `fd`.
int writable(int fd);

// What write_emergency() writes (terminal::restore_emergency()), once armed (the terminal's modes
// were changed) and until disarmed (they were put back).
void prepare_emergency(std::string_view bytes);
void arm_emergency();
void disarm_emergency();
void write_emergency();

}  // namespace tallygen::platform::terminal::io
