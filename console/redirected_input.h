// Redirected standard input, byte by byte. A regular file is read in blocks at
// its offset without moving it, and the offset, which every process that has
// the file open shares, is moved on by exactly the bytes taken: when a line
// has been taken and at the end. So the next reader (the program after this
// one in a script, another that reads the same file in turn) finds it just
// after the last byte used, even after a SIGKILL. The rest of a block serves
// the next line while the offset stays where it was left. Pipes, FIFOs,
// sockets and terminals are read one byte at a time: nothing past the last
// byte taken is consumed. A socket is a caller's telnet connection (the
// program runs as a door): its bytes go through console/telnet_input.h, so
// telnet's commands are no input and CR NUL or CR LF ends a line as CR does.
#pragma once

namespace tallygen::console {

// Decides, for the standard input as it is now, whether it is read in blocks
// (it is a regular file) or as a telnet connection (it is a socket), and
// forgets any bytes read ahead and any command begun.
void start_redirected_input(bool stdin_console);

// The next byte (0 to 255), platform::key_end_of_input or
// platform::key_interrupted (a signal was noted while it waited).
int read_redirected_input_byte();

// Whether a byte read ahead is waiting.
bool redirected_input_byte_waiting();
// The next byte read ahead, taken, or -1 when none is waiting (nothing is read).
int next_read_ahead_byte();

// Whether the bytes taken so far held a line feed and no carriage return: a
// script whose lines end the Unix way, which ends no line here.
bool redirected_input_had_line_feeds_only();

// Puts standard input's offset just after the bytes taken, leaving the rest
// to whatever reads it next; the bytes read ahead wait until the next read
// finds the offset still there. Async-signal-safe, for a dying process too.
void leave_rest_of_redirected_input();

}  // namespace tallygen::console
