// Redirected standard input, byte by byte. A regular file is read in blocks,
// and what was read past the last byte taken is given back (its file position
// moved back), so a script that hands the rest of its input to the next program
// still hands it all. Pipes, FIFOs, sockets and terminals are read one byte at
// a time: nothing past the last byte taken is consumed.
#pragma once

namespace tallygen::console {

// Decides, for the standard input as it is now, whether it is read in blocks
// (it is a regular file), and forgets any bytes read ahead.
void start_redirected_input(bool stdin_console);

// The next byte (0 to 255), platform::key_end_of_input or
// platform::key_interrupted (a signal was noted while it waited).
int read_redirected_input_byte();

// Whether a byte read ahead is waiting.
bool redirected_input_byte_waiting();
// The next byte read ahead, taken, or -1 when none is waiting (nothing is read).
int next_read_ahead_byte();

// Gives back the bytes read ahead and not taken; nothing when there are none.
// Async-signal-safe, for a dying process too.
void give_back_redirected_input();

}  // namespace tallygen::console
