// The keyboard: one key at a time from the terminal on standard input, decoded
// from the byte sequences that terminals send. Characters are 0 to 255 (code page
// 437 bytes); named keys have codes above 255.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tallygen::platform {

enum Key : int {
  key_interrupted = -2,  // a signal arrived while waiting; the caller looks at it
  key_end_of_input = -1,
  // 0 to 255: typed characters
  key_up = 0x100,
  key_down,
  key_left,
  key_right,
  key_home,
  key_end,
  key_insert,
  key_delete,
  key_page_up,
  key_page_down,
  key_ctrl_left,
  key_ctrl_right,
  key_ctrl_home,
  key_ctrl_end,
  key_ctrl_page_up,
  key_ctrl_page_down,
  key_shift_tab,
  key_ctrl_break,
  key_ctrl_print_screen,
  key_ctrl_2,
  key_f1,  // key_f1 + n - 1 is Fn, up to F12
  key_f12 = key_f1 + 11,
  key_modified_function,  // Shift, Ctrl or Alt with a function key
  key_alt_letter,
  key_alt_digit,         // Alt with a digit, "-" or "="
  key_other,             // any other special key (ignored)
  key_not_in_code_page,  // a typed character that code page 437 lacks
};

// Puts the terminal on `fd` into raw input mode for the whole run: no canonical
// mode, no echo, no signal characters (Ctrl-C is the key 3), no XON/XOFF (Ctrl-S
// and Ctrl-Q are keys), no CR/NL translation (Enter is 13). Output settings stay.
// Keys typed before the start are kept. The old mode is kept for
// leave_raw_input() and restore_input_emergency(); a second call sets raw mode
// again (after the terminal was used by another program) and keeps the first
// saved mode. Returns false when fd is not a terminal.
bool enter_raw_input(int fd);
// Puts the saved mode back; keys typed and not read stay on the terminal for
// whatever reads it next (the shell).
void leave_raw_input();
// The same restore, async-signal-safe, for a dying process; answers still due
// are waited for a quarter of a second at most, and dropped with what came
// before them.
void restore_input_emergency();

// The terminal was just asked questions (the renderer's, ended by DA1, which
// every terminal answers, and in order). Until the answer to DA1 comes, or 3 s
// have passed since (a terminal that sent none by then never will), answers
// are due: the one for the cursor's shape goes to the renderer, the one to
// DA1 is no key, and ESC P (also after a lone ESC and a gap, which the link may
// make) is the start of an answer's string however long its rest takes.
void expect_answers();
// Before the terminal is handed back: the answers still due are waited for,
// up to the 3 s after the question (a quarter of a second at an end by a
// signal), and dropped, so that none reaches the program that reads the
// terminal next. Keys that came before them go back to the terminal's input,
// in order, where the system lets a program do that (TIOCSTI).
void drop_answers_due();

// Waits for one key from the terminal on standard input (raw mode), reading no
// further than its bytes. Once a sequence or a UTF-8 character has begun, its
// rest is waited for up to a second; a lone ESC only briefly (what tells the Esc
// key from a sequence). Returns key_interrupted when a signal's wake-up byte
// arrived, keeping the bytes read; it keeps doing so until the caller takes the
// signal (take_pending_signal()). key_end_of_input when the terminal is gone.
// Signals without a wake-up byte (SIGWINCH) are waited through. A string that
// is no key (OSC, DCS, APC, PM, SOS: replies and reports) is read to its end
// and dropped, and the key after it returned; so is an answer that is due
// (expect_answers()).
int read_key();
// Whether another key is waiting (bytes already read, or the terminal has some),
// without waiting.
bool key_waiting();
// Whether keys typed before raw input began are still to be read.
bool keys_typed_ahead();
// Drops everything typed ahead, read or not.
void discard_typeahead();

// Decodes one key from the start of `bytes`; `used` gets the bytes consumed.
// With `complete` false, a prefix that could still grow gives used = 0; with
// `complete` true at least one byte is used. An empty buffer gives used = 0.
//   - 127 is Backspace (8); 0 is Ctrl-2 (Ctrl-@, Ctrl-Space); other bytes below
//     128 are themselves (Ctrl with a letter is 1 to 26).
//   - With UTF-8 (platform::utf8()) a character becomes its code page 437 byte, or
//     key_not_in_code_page; a byte that starts no valid character is taken as it is.
//   - A named key with Shift acts as the key alone; with Ctrl as its Ctrl form
//     where there is one (Left, Right, Home, End, PgUp, PgDn), else as the key
//     alone; with Alt (or Super, Hyper, Meta) it is key_other. A function key with
//     any modifier is key_modified_function.
//   - ESC and a letter is key_alt_letter; with a digit, "-" or "=" key_alt_digit;
//     with any other character key_other.
//   - An unknown complete sequence is taken whole as key_other, and so are the
//     reports that are no keys (DECRPM, cursor position, mouse, focus, kitty's
//     key releases, device attributes). A string's introducer is key_other
//     too; read_key() drops its string.
//   - With UTF-8, a byte 0x80 to 0x9F (raw, or as C2 80 to C2 9F) is a C1
//     control and stands for its 7-bit form: 9B is CSI (ESC [), so 9B 44 is
//     Left as ESC [ D is; 8F is SS3; the string introducers (90 DCS, 9D OSC,
//     9F APC, 9E PM, 98 SOS) begin a string that is dropped; any other C1
//     control is key_other. Without UTF-8 those bytes are characters.
int decode_key(const std::uint8_t* bytes, std::size_t size, bool complete, std::size_t& used);

}  // namespace tallygen::platform
