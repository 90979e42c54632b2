#include "platform/keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/cp437.h"
#include "platform/ending.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace tallygen::platform {
namespace {

// ---------------------------------------------------------------------------
// The byte sequences that terminals send, and the keys they stand for.
//
//   CSI = ESC [   SS3 = ESC O   m = modifier parameter, m - 1 holds the bits
//   Shift 1, Alt 2, Ctrl 4 (xterm, VTE, kitty, iTerm, tmux, screen).
//
//   ESC [ A..D, ESC O A..D, ESC [ 1 ; m A..D   arrows (normal, application mode, modified)
//   ESC [ H / F, ESC O H / F, ESC [ 1 ; m H    Home, End
//   ESC O P..S, ESC [ 1 ; m P..S, ESC O m P    F1 to F4
//   ESC [ n ~, ESC [ n ; m ~                   editing keys and F1 to F12 (VT220, xterm)
//   ESC [ n $ / ^ / @                          rxvt: the same with Shift / Ctrl / Ctrl-Shift
//   ESC [ [ A..E                               Linux console: F1 to F5
//   ESC [ a..d, ESC O a..d                     rxvt: Shift and Ctrl with an arrow
//   ESC [ Z                                    Shift-Tab
//   ESC [ c ; m u, ESC [ 27 ; m ; c ~          a character with modifiers (kitty and
//                                              others' CSI u, xterm's modifyOtherKeys)
//   ESC x                                      Alt with x (meta sends escape)
//   ESC ESC [ ...                              Alt with a named key (rxvt, older xterm)
//
// And what is not a key, dropped whole:
//   ESC ] ESC P ESC _ ESC ^ ESC X ... ST/BEL    OSC, DCS, APC, PM and SOS strings
//                                              (replies, title reports), to ESC \ or BEL
//   ESC [ ? ... $ y                            a mode's report (DECRPM)
//   ESC [ r ; c R                              a cursor position report (row above 1)
//   ESC [ M b x y                              a mouse report, X10 (raw bytes) and 1005
//                                              (UTF-8) coordinates; 1006 and 1015 are
//                                              unknown sequences, also dropped
//   ESC [ I, ESC [ O                           focus in and out
//   ESC [ ... ; m:3 u (or ~, A..Z)             kitty's key release
//   C1 strings in UTF-8 (C2 90, or raw 90 ...)  as their ESC forms
//
// With UTF-8, a C1 control (C2 80..9F, or raw) stands for its ESC form: 9B D
// is Left as ESC [ D is, 8F P is F1; any other C1 control is an unknown key.
//
// The answers to the renderer's questions, while they are due:
//   ESC P 1 $ r n SP q ESC \                    the cursor's shape (DECRQSS), to the renderer
//   ESC [ ? ... c                              the primary device attributes (DA1), the
//                                              last answer: the others came before it
// ---------------------------------------------------------------------------

constexpr std::uint8_t esc = 0x1B;
constexpr int shift_bit = 1, alt_bit = 2, ctrl_bit = 4;
// kitty adds Super 8, Hyper 16, Meta 32 and reports Caps Lock 64 and Num Lock 128;
// the lock states say nothing about the key and are dropped.
constexpr int lock_bits = 64 | 128;

// Sequences taken exactly as written, before the general CSI and SS3 rules.
struct FixedSequence {
  std::string_view bytes;
  int key;
};
constexpr FixedSequence fixed_sequences[] = {
    // Linux console
    {"\x1b[[A", key_f1},
    {"\x1b[[B", key_f1 + 1},
    {"\x1b[[C", key_f1 + 2},
    {"\x1b[[D", key_f1 + 3},
    {"\x1b[[E", key_f1 + 4},
    // rxvt: Shift with an arrow acts as the arrow
    {"\x1b[a", key_up},
    {"\x1b[b", key_down},
    {"\x1b[c", key_right},
    {"\x1b[d", key_left},
    // rxvt: Ctrl with an arrow
    {"\x1bOa", key_up},
    {"\x1bOb", key_down},
    {"\x1bOc", key_ctrl_right},
    {"\x1bOd", key_ctrl_left},
    // The numeric keypad in application mode
    {"\x1bOM", 13},
    {"\x1bOX", '='},
    {"\x1bOj", '*'},
    {"\x1bOk", '+'},
    {"\x1bOl", ','},
    {"\x1bOm", '-'},
    {"\x1bOn", '.'},
    {"\x1bOo", '/'},
    {"\x1bOp", '0'},
    {"\x1bOq", '1'},
    {"\x1bOr", '2'},
    {"\x1bOs", '3'},
    {"\x1bOt", '4'},
    {"\x1bOu", '5'},
    {"\x1bOv", '6'},
    {"\x1bOw", '7'},
    {"\x1bOx", '8'},
    {"\x1bOy", '9'},
};

// The last byte of a CSI or SS3 sequence without a number of its own.
struct FinalKey {
  char final;
  int key;
};
constexpr FinalKey final_keys[] = {
    {'A', key_up},     {'B', key_down},   {'C', key_right},     {'D', key_left},
    {'H', key_home},   {'F', key_end},    {'P', key_f1},        {'Q', key_f1 + 1},
    {'R', key_f1 + 2}, {'S', key_f1 + 3}, {'Z', key_shift_tab},
};

// The number n of ESC [ n ~ and of rxvt's ESC [ n $ ^ @.
struct NumberKey {
  int number;
  int key;
};
constexpr NumberKey numbered_keys[] = {
    {1, key_home},
    {2, key_insert},
    {3, key_delete},
    {4, key_end},
    {5, key_page_up},
    {6, key_page_down},
    {7, key_home},
    {8, key_end},
    {11, key_f1},
    {12, key_f1 + 1},
    {13, key_f1 + 2},
    {14, key_f1 + 3},
    {15, key_f1 + 4},
    {17, key_f1 + 5},
    {18, key_f1 + 6},
    {19, key_f1 + 7},
    {20, key_f1 + 8},
    {21, key_f1 + 9},
    {23, key_f1 + 10},
    {24, key_f1 + 11},
    // F13 to F20: Shift with F1 to F8 on the Linux console, with F3 to F10 on rxvt
    {25, key_modified_function},
    {26, key_modified_function},
    {28, key_modified_function},
    {29, key_modified_function},
    {31, key_modified_function},
    {32, key_modified_function},
    {33, key_modified_function},
    {34, key_modified_function},
};

// What stands in place of ~ after the number: the modifier it means (rxvt).
struct NumberSuffix {
  char suffix;
  int modifier;
};
constexpr NumberSuffix number_suffixes[] = {
    {'~', 1}, {'$', 1 + shift_bit}, {'^', 1 + ctrl_bit}, {'@', 1 + ctrl_bit + shift_bit}};

// The named keys that have a Ctrl form of their own. Ctrl with another named key
// acts as the key alone, as Shift does with every named key; Alt with a named key
// is a key this system does not know (see with_modifier).
struct CtrlForm {
  int key;
  int with_ctrl;
};
constexpr CtrlForm ctrl_forms[] = {
    {key_left, key_ctrl_left}, {key_right, key_ctrl_right},     {key_home, key_ctrl_home},
    {key_end, key_ctrl_end},   {key_page_up, key_ctrl_page_up}, {key_page_down, key_ctrl_page_down},
};

// Ctrl with a character that is not a letter (CSI u forms): the code it gives.
struct CtrlCharacter {
  char32_t character;
  int key;
};
constexpr CtrlCharacter ctrl_characters[] = {
    {'@', key_ctrl_2}, {'2', key_ctrl_2}, {' ', key_ctrl_2}, {'[', 27}, {'\\', 28},
    {']', 29},         {'^', 30},         {'6', 30},         {'_', 31}, {'-', 31},
};

constexpr std::size_t longest_sequence = 32;  // a longer unfinished one is dropped whole
// The most bytes a key takes: Alt (ESC) with the longest sequence.
constexpr std::size_t longest_key = 1 + longest_sequence;
constexpr int escape_wait_ms = 25;  // what tells a lone Esc (or ESC ESC) from a sequence
// The most a begun sequence or character waits for its rest, however slowly
// the terminal or the link sends it.
constexpr std::chrono::milliseconds rest_wait_bound{1000};
// How long after the question its answers are awaited at most: a terminal that
// sent none by then is taken as one that never will.
constexpr long long answer_bound_ms = 3000;
// What an end by a signal, and a dying process, waits for them at most.
constexpr long long hurried_answer_wait_ms = 250;

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

struct State {
  int raw_fd = -1;  // the terminal in raw input mode, -1: none
  termios saved_mode{};
  // The bytes of the key being decoded, read but not yet taken; after a key
  // was taken they may hold the start of the next one (the byte that ended it).
  std::uint8_t buffer[longest_key] = {};
  std::size_t buffered = 0;
  // Keys typed before raw input began, still to be read: the mode found at
  // the start shaped them, and with ICRNL each Enter became a line feed.
  int early_bytes = 0;
  bool early_enter_is_line_feed = false;
  // A string (a reply or report) being dropped to its end.
  struct {
    bool active = false;
    bool after_esc = false;  // ESC: ST may follow
    std::uint8_t previous = 0;
    std::chrono::steady_clock::time_point due{};
    std::uint8_t introducer = 0;
    char text[16] = {};  // its first bytes, for the one reply the renderer asks for
    std::size_t length = 0;
  } string;
  // The bytes the last key taken was made of.
  std::uint8_t key_bytes[longest_key] = {};
  std::size_t key_length = 0;
  // Answers to the terminal's questions are due until the DA1 answer comes, or
  // until answers_until (now_ms()); the shape's answer counts once.
  volatile std::sig_atomic_t answers_expected = 0;
  long long answers_until = 0;
  bool shape_answered = false;
};
constinit State keyboard;

// A decoded key and the bytes it took; used 0 means a prefix that may still grow.
// A string's introducer is no key: the string that follows it is read and
// dropped to its end (read_key).
struct Decoded {
  int key;
  std::size_t used;
  bool string = false;
  std::uint8_t introducer = 0;     // of a string: P for DCS, ] for OSC, ...
  bool device_attributes = false;  // the answer to DA1, CSI ? ... c
};
constexpr Decoded need_more{key_other, 0};

constexpr std::uint8_t bel = 0x07, can = 0x18, sub = 0x1A;
constexpr std::uint8_t c1_csi = 0x9B, c1_ss3 = 0x8F, c1_st = 0x9C;
// ] P _ ^ X after ESC; 0x9D 0x90 0x9F 0x9E 0x98 as C1 controls.
bool is_string_introducer(std::uint8_t after_esc) {
  return after_esc == ']' || after_esc == 'P' || after_esc == '_' || after_esc == '^' ||
         after_esc == 'X';
}
bool is_c1_string_introducer(std::uint8_t c1) {
  return c1 == 0x9D || c1 == 0x90 || c1 == 0x9F || c1 == 0x9E || c1 == 0x98;
}

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  bool complete;            // nothing more will follow these bytes
  bool answer_due = false;  // an ESC P begins the answer's string, however long it waits
  Bytes from(std::size_t offset) const {
    return {data + offset, size - offset, complete, answer_due};
  }
};

bool is_alt_digit(char32_t c) { return is_ascii_digit(c) || c == '-' || c == '='; }
bool is_function_key(int key) {
  return (key >= key_f1 && key <= key_f12) || key == key_modified_function;
}

// A typed Unicode character as its code page 437 byte.
int code_page_character(char32_t c) {
  int byte = unicode_to_cp437(c);
  return byte < 0 ? static_cast<int>(key_not_in_code_page) : byte;
}

// One UTF-8 character: 1. the lead byte gives the length; 2. each further byte
// must be a continuation byte; 3. overlong forms, surrogates and code points past
// U+10FFFF are refused. A refused or cut-off character leaves its first byte to
// be taken as it is (a terminal that sends Latin-1 or code page 437 bytes keeps
// working, as it does without UTF-8).
Decoded decode_utf8(Bytes in) {
  const std::uint8_t lead = in.data[0];
  const Decoded as_is{lead, 1};
  struct Form {
    std::uint8_t first_lead, last_lead, value_bits;
    std::size_t length;
    char32_t least;
  };
  static constexpr Form forms[] = {
      {0xC2, 0xDF, 0x1F, 2, 0x80}, {0xE0, 0xEF, 0x0F, 3, 0x800}, {0xF0, 0xF4, 0x07, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& f : forms)
    if (lead >= f.first_lead && lead <= f.last_lead) form = &f;
  if (form == nullptr) return as_is;
  const std::size_t length = form->length;
  char32_t c = lead & form->value_bits;
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= in.size) return in.complete ? as_is : need_more;
    if ((in.data[i] & 0xC0) != 0x80) return as_is;
    c = (c << 6) | (in.data[i] & 0x3F);
  }
  if (c < form->least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return as_is;
  return {code_page_character(c), length};
}

// The bytes of one character starting at `in` (for Alt with a character).
Decoded one_character(Bytes in) {
  if (in.data[0] < 0x80 || !utf8()) return {in.data[0], 1};
  return decode_utf8(in);
}

// A named key with the modifier parameter m (1 or 0: none).
int with_modifier(int key, int m) {
  if (m <= 1) return key;
  const int bits = (m - 1) & ~lock_bits;
  if (is_function_key(key)) return key_modified_function;
  if (key == key_other || bits == 0) return key;
  if (bits & ~(shift_bit | alt_bit | ctrl_bit)) return key_other;
  if (bits & alt_bit) return key_other;
  if (bits & ctrl_bit) {
    for (const CtrlForm& form : ctrl_forms)
      if (form.key == key) return form.with_ctrl;
  }
  return key;
}

int alt_character(char32_t c) {
  if (is_ascii_letter(c)) return key_alt_letter;
  if (is_alt_digit(c)) return key_alt_digit;
  return key_other;
}

int ctrl_character(char32_t c) {
  if (is_ascii_letter(c)) return static_cast<int>(c & 0x1F);
  for (const CtrlCharacter& entry : ctrl_characters)
    if (entry.character == c) return entry.key;
  return key_other;
}

// A character reported with modifiers: CSI c ; m u, or CSI 27 ; m ; c ~.
int modified_character(int code, int m) {
  const int bits = m > 1 ? (m - 1) & ~lock_bits : 0;
  if (code <= 0 || code > 0x10FFFF || (code >= 0xE000 && code <= 0xF8FF)) return key_other;
  if (bits & ~(shift_bit | alt_bit | ctrl_bit)) return key_other;
  const bool shift = bits & shift_bit, alt = bits & alt_bit, ctrl = bits & ctrl_bit;
  const char32_t c = static_cast<char32_t>(code);
  switch (c) {
    case 9: return alt || ctrl ? key_other : shift ? key_shift_tab : 9;
    case 13: return alt ? key_other : ctrl ? 10 : 13;
    case 27: return alt || ctrl ? key_other : 27;
    case 8:
    case 127: return alt ? key_other : 8;
    default: break;
  }
  if (alt && ctrl) return key_other;
  if (ctrl) return ctrl_character(c);
  if (alt) return alt_character(c);
  if (shift && is_ascii_lower(c)) return static_cast<int>(ascii_upper(c));
  if (c < 0x20) return static_cast<int>(c);
  if (c == 0x7F) return 8;
  if (c < 0x80) return static_cast<int>(c);
  return code_page_character(c);
}

// The numbers of a sequence's parameter bytes, "1;5" -> 1, 5; only the first
// part of a field with ':' counts. An empty field stays 0.
struct Parameters {
  int value[4] = {0, 0, 0, 0};
  int count = 0;
  bool private_marker = false;  // < = > ? in front: a report, not a key
  int event = 1;                // kitty's event type, after the modifier's ':' (3: release)
};

Parameters read_parameters(std::string_view text) {
  Parameters p;
  if (!text.empty() && text[0] >= '<' && text[0] <= '?') p.private_marker = true;
  if (text.empty()) return p;
  p.count = 1;
  int subfield = 0;
  for (char c : text) {
    if (c == ';') {
      if (p.count < 4) ++p.count;
      subfield = 0;
    } else if (c == ':') {
      ++subfield;
      if (p.count == 2 && subfield == 1) p.event = 0;
    } else if (is_ascii_digit(c) && subfield == 0) {
      int& v = p.value[p.count - 1];
      if (v < 100000) v = v * 10 + (c - '0');
    } else if (is_ascii_digit(c) && p.count == 2 && subfield == 1 && p.event < 10) {
      p.event = p.event * 10 + (c - '0');
    }
  }
  return p;
}

int numbered_key(const Parameters& p, char suffix) {
  int modifier = 1;
  for (const NumberSuffix& s : number_suffixes)
    if (s.suffix == suffix) modifier = s.modifier;
  if (suffix == '~' && p.value[0] == 27 && p.count >= 3)
    return modified_character(p.value[2], p.value[1]);
  if (suffix == '~' && p.count >= 2) modifier = p.value[1];
  for (const NumberKey& entry : numbered_keys)
    if (entry.number == p.value[0]) return with_modifier(entry.key, modifier);
  return key_other;
}

int final_key(const Parameters& p, char final) {
  // ESC [ 1 ; m A and ESC O m A both carry the modifier last.
  const int modifier = p.count >= 2 ? p.value[1] : p.value[0];
  for (const FinalKey& entry : final_keys)
    if (entry.final == final) return with_modifier(entry.key, modifier);
  return key_other;
}

// What a complete sequence means, from its introducer ([ or O), its parameter
// bytes and its last byte.
int sequence_key(char introducer, std::string_view parameters, bool intermediates, char final) {
  const Parameters p = read_parameters(parameters);
  if (p.private_marker || intermediates) return key_other;
  if (p.event == 3) return key_other;  // a key let go
  if (introducer == '[' && final == 'R' && p.count == 2 && p.value[0] > 1) return key_other;
  if (introducer == '[') {
    if (final == '~' || final == '$' || final == '^' || final == '@') return numbered_key(p, final);
    if (final == 'u') return modified_character(p.value[0], p.count >= 2 ? p.value[1] : 1);
  }
  return final_key(p, final);
}

Decoded decode_escape(Bytes in);

// Alt with the byte after ESC (meta sends escape).
Decoded alt_key(Bytes in) {
  const Bytes rest = in.from(1);
  if (rest.data[0] == esc) {  // ESC ESC [ ...: Alt with a named key, or two Escs
    if (rest.size == 1) return in.complete ? Decoded{27, 1} : need_more;
    if (rest.data[1] != '[' && rest.data[1] != 'O') return {27, 1};
    const Decoded inner = decode_escape(rest);
    if (inner.used == 0) return need_more;
    if (inner.key <= 0xFF || inner.used <= 2) return {27, 1};
    return {is_function_key(inner.key) ? key_modified_function : key_other, inner.used + 1};
  }
  const Decoded character = one_character(rest);
  if (character.used == 0) return need_more;
  return {rest.data[0] < 0x80 ? alt_character(rest.data[0]) : static_cast<int>(key_other),
          1 + character.used};
}

// The mouse report of the X10 form after ESC [ M (or its C1 CSI): three
// characters, each a byte or (1005 form) a UTF-8 character.
Decoded mouse_report(Bytes in, std::size_t at) {
  for (int field = 0; field < 3; ++field) {
    if (at >= in.size) return in.complete ? Decoded{key_other, in.size} : need_more;
    const Decoded character = one_character(in.from(at));
    if (character.used == 0) return need_more;
    at += character.used;
  }
  return {key_other, at};
}

// A CSI or SS3 sequence whose parameters begin at `start` (after ESC [, ESC O
// or a C1 control): 1. parameter bytes 0x30 to 0x3F; 2. intermediate bytes
// 0x20 to 0x2F (rxvt's $ right after the parameters ends the sequence
// instead); 3. a final byte 0x40 to 0x7E. A byte that fits none ends an
// unknown sequence before it; an unfinished one waits for more unless nothing
// more will come. After ESC, a sequence that never began is Alt with its
// introducer.
Decoded control_sequence(Bytes in, std::size_t start, char introducer) {
  const bool after_esc = start == 2;
  const std::size_t end = std::min(in.size, longest_sequence);
  std::size_t i = start;
  while (i < end && in.data[i] >= 0x30 && in.data[i] <= 0x3F) ++i;
  const std::string_view parameters(reinterpret_cast<const char*>(in.data) + start, i - start);
  const bool report = !parameters.empty() && parameters[0] >= '<' && parameters[0] <= '?';
  const std::size_t intermediates_start = i;
  const bool may_be_rxvt_dollar = introducer == '[' && !report;
  if (!(may_be_rxvt_dollar && i < end && in.data[i] == '$')) {
    while (i < end && in.data[i] >= 0x20 && in.data[i] <= 0x2F) ++i;
  }
  if (i == longest_sequence) return {key_other, i};
  if (i == in.size) {
    if (!in.complete) return need_more;
    if (i == start && after_esc) return alt_key(in);  // ESC [ or ESC O alone: Alt-[ or Alt-O
    return {key_other, i};
  }
  const std::uint8_t final = in.data[i];
  const bool rxvt_dollar = may_be_rxvt_dollar && final == '$' && i == intermediates_start;
  if (!rxvt_dollar && (final < 0x40 || final > 0x7E)) {
    if (i == start && after_esc) return alt_key(in);
    return {key_other, i};
  }
  if (introducer == '[' && final == 'M' && i == start) return mouse_report(in, i + 1);
  const bool intermediates = i > intermediates_start && !rxvt_dollar;
  Decoded decoded{sequence_key(introducer, parameters, intermediates, static_cast<char>(final)),
                  i + 1};
  decoded.device_attributes =
      introducer == '[' && final == 'c' && !intermediates && parameters.starts_with('?');
  return decoded;
}

// Whether the bytes are the start of a fixed sequence that is not yet complete.
bool starts_fixed_sequence(Bytes in) {
  for (const FixedSequence& s : fixed_sequences)
    if (in.size < s.bytes.size() && std::memcmp(in.data, s.bytes.data(), in.size) == 0) return true;
  return false;
}

// A string's introducer followed at once by a byte begins a string; alone
// (nothing follows within the Esc key's wait) it is Alt with its letter. While
// an answer is due, ESC P begins its string whatever follows, and when.
Decoded string_or_alt_key(Bytes in) {
  const bool answer_begins = in.answer_due && in.data[1] == 'P';
  if (in.size == 2 && !answer_begins) return in.complete ? alt_key(in) : need_more;
  return {key_other, 2, true, in.data[1]};
}

Decoded decode_escape(Bytes in) {
  if (in.size == 1) return in.complete ? Decoded{27, 1} : need_more;
  for (const FixedSequence& s : fixed_sequences)
    if (in.size >= s.bytes.size() && std::memcmp(in.data, s.bytes.data(), s.bytes.size()) == 0)
      return {s.key, s.bytes.size()};
  if (!in.complete && starts_fixed_sequence(in)) return need_more;
  if (in.data[1] == '[' || in.data[1] == 'O')
    return control_sequence(in, 2, static_cast<char>(in.data[1]));
  if (is_string_introducer(in.data[1])) return string_or_alt_key(in);
  return alt_key(in);
}

// A C1 control in a UTF-8 locale (`at` bytes: raw, or C2 and the control)
// with what it introduces: CSI and SS3 a sequence, decoded as after ESC [ and
// ESC O; the string introducers a string, dropped; any other, an unknown key.
Decoded c1_control(Bytes in, std::uint8_t c1, std::size_t at) {
  if (c1 == c1_csi) return control_sequence(in, at, '[');
  if (c1 == c1_ss3) return control_sequence(in, at, 'O');
  // A C1 control is its ESC form's final byte less 0x40: 0x90 is ESC P.
  return {key_other, at, is_c1_string_introducer(c1), static_cast<std::uint8_t>(c1 - 0x40)};
}

Decoded decode(Bytes in) {
  const std::uint8_t byte = in.data[0];
  if (byte == esc) return decode_escape(in);
  if (byte == 0) return {key_ctrl_2, 1};  // Ctrl-2, Ctrl-@ and Ctrl-Space send 0
  if (byte == 127) return {8, 1};         // the Backspace key of most terminals
  if (byte < 0x80 || !utf8()) return {byte, 1};
  if (byte <= 0x9F) return c1_control(in, byte, 1);
  if (byte == 0xC2 && in.size == 1 && !in.complete) return need_more;
  if (byte == 0xC2 && in.size >= 2 && in.data[1] >= 0x80 && in.data[1] <= 0x9F)
    return c1_control(in, in.data[1], 2);
  return decode_utf8(in);
}

// ---------------------------------------------------------------------------
// The terminal
// ---------------------------------------------------------------------------

void set_mode(int fd, const termios& mode, int when) {
  while (::tcsetattr(fd, when, &mode) != 0 && errno == EINTR) {
  }
}

// A byte just read: one typed before raw input began is read as it was typed.
void take_byte_read() {
  std::uint8_t& byte = keyboard.buffer[keyboard.buffered++];
  if (keyboard.early_bytes == 0) return;
  --keyboard.early_bytes;
  if (byte == '\n' && keyboard.early_enter_is_line_feed) byte = '\r';
}

// Reads one byte of standard input, so that nothing past the key being decoded
// leaves the terminal; false at its end or when it fails.
bool read_one_byte() {
  const ssize_t got = ::read(STDIN_FILENO, keyboard.buffer + keyboard.buffered, 1);
  if (got > 0) take_byte_read();
  return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

void drop_buffered(std::size_t count) {
  std::memmove(keyboard.buffer, keyboard.buffer + count, keyboard.buffered - count);
  keyboard.buffered -= count;
}

// The first `count` bytes of the buffer are the key taken.
void take_bytes(std::size_t count) {
  std::memcpy(keyboard.key_bytes, keyboard.buffer, count);
  keyboard.key_length = count;
  drop_buffered(count);
}

// Whether the answers to the terminal's questions are still due.
bool answers_due() { return keyboard.answers_expected && now_ms() < keyboard.answers_until; }

// Decodes the next key from the buffer; used 0 when it is not complete yet.
Decoded take_key(bool complete) {
  const Decoded decoded = decode({keyboard.buffer, keyboard.buffered, complete, answers_due()});
  take_bytes(decoded.used);
  return decoded;
}

// Whether the unfinished key is a lone ESC or ESC ESC, or a string's
// introducer: only what follows at once makes it the start of a sequence or
// a string.
bool only_escapes() {
  if (keyboard.buffered == 2 && keyboard.buffer[0] == esc &&
      is_string_introducer(keyboard.buffer[1]))
    return true;
  return std::all_of(keyboard.buffer, keyboard.buffer + keyboard.buffered,
                     [](std::uint8_t byte) { return byte == esc; });
}

using Clock = std::chrono::steady_clock;

// The milliseconds left until `due`, none when it has passed.
int ms_until(Clock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

enum class StringEnd { reached, interrupted };

// Drops the buffered bytes of a string up to its end: BEL, CAN, SUB or ST
// (ESC \, and in UTF-8 C1's ST, raw or C2 9C). An ESC followed by anything
// else ends it too and begins the next key. True once the end is reached.
bool drop_string_bytes() {
  auto& string = keyboard.string;
  while (keyboard.buffered > 0) {
    const std::uint8_t byte = keyboard.buffer[0];
    if (string.after_esc) {
      string.after_esc = false;
      if (byte != '\\') {
        if (keyboard.buffered < sizeof keyboard.buffer) {  // the ESC is the next key's
          std::memmove(keyboard.buffer + 1, keyboard.buffer, keyboard.buffered);
          keyboard.buffer[0] = esc;
          ++keyboard.buffered;
        }
        return true;
      }
      drop_buffered(1);
      return true;
    }
    drop_buffered(1);
    if (string.length < sizeof string.text) string.text[string.length++] = static_cast<char>(byte);
    // 9C after C2, or raw where no UTF-8 character is under way.
    const bool st = utf8() && byte == c1_st && (string.previous == 0xC2 || string.previous < 0x80);
    string.previous = byte;
    if (byte == bel || byte == can || byte == sub || st) return true;
    if (byte == esc) string.after_esc = true;
  }
  return false;
}

// The first bytes of the string that ended, its end (the ESC of ST, BEL, CAN,
// SUB or C1 ST, C2 9C in UTF-8) cut off.
std::string_view string_text() {
  std::string_view text(keyboard.string.text, keyboard.string.length);
  if (text.empty()) return text;
  const auto last = static_cast<std::uint8_t>(text.back());
  text.remove_suffix(1);
  if (last == c1_st && !text.empty() && static_cast<std::uint8_t>(text.back()) == 0xC2)
    text.remove_suffix(1);
  return text;
}

// The answer to the renderer's question for the cursor shape, DCS 1 $ r n SP
// q, while it is due: the renderer puts the shape back at the end. The same
// string at another time is a reply like any other.
void take_reply(std::string_view text) {
  if (keyboard.string.introducer != 'P' || text.size() != 6) return;
  if (text.substr(0, 3) != "1$r" || text.substr(4) != " q" || !is_ascii_digit(text[3])) return;
  if (!answers_due() || keyboard.shape_answered) return;
  keyboard.shape_answered = true;
  terminal::note_cursor_style(text[3] - '0');
}

// A string is read and dropped to its end, waiting for its rest up to
// rest_wait_bound from its start; a signal ends the wait, and the string goes
// on being dropped at the next read_key().
StringEnd drop_string() {
  auto& string = keyboard.string;
  for (;;) {
    if (drop_string_bytes()) {
      take_reply(string_text());
      break;
    }
    const Ready ready = wait_for(STDIN_FILENO, POLLIN, ms_until(string.due));
    if (ready == Ready::signal) return StringEnd::interrupted;
    if (ready == Ready::timeout || !read_one_byte()) break;
  }
  string = {};
  return StringEnd::reached;
}

void begin_string(std::uint8_t introducer) {
  keyboard.string = {};
  keyboard.string.active = true;
  keyboard.string.due = Clock::now() + rest_wait_bound;
  keyboard.string.introducer = introducer;
}

// How long to wait for the next byte of the unfinished key: escape_wait_ms
// after a lone ESC (or ESC ESC, or a string's introducer), else what is left
// of rest_wait_bound from when the sequence or character began (`rest_due`,
// set here then; unset while it is the clock's epoch).
int rest_wait_ms(Clock::time_point& rest_due) {
  if (only_escapes()) return escape_wait_ms;
  if (rest_due == Clock::time_point{}) rest_due = Clock::now() + rest_wait_bound;
  return ms_until(rest_due);
}

// While answers are due, a lone ESC may be the start of one that the link
// cut: what follows within the rest bound decides. ESC P or ESC [ goes on as
// an answer's start; anything else, or nothing, leaves the ESC the Esc key.
enum class AfterEscape { answer, escape_key, interrupted };
AfterEscape wait_after_escape(Clock::time_point& rest_due) {
  if (rest_due == Clock::time_point{}) rest_due = Clock::now() + rest_wait_bound;
  switch (wait_for(STDIN_FILENO, POLLIN, ms_until(rest_due))) {
    case Ready::signal: return AfterEscape::interrupted;
    case Ready::fd:
      if (read_one_byte() && keyboard.buffered == 2 &&
          (keyboard.buffer[1] == 'P' || keyboard.buffer[1] == '['))
        return AfterEscape::answer;
      break;
    case Ready::timeout: break;
  }
  return AfterEscape::escape_key;
}

bool lone_escape() { return keyboard.buffered == 1 && keyboard.buffer[0] == esc; }

// No limit to the wait for a key's first byte.
constexpr long long no_limit = -1;
constexpr int key_timed_out = -3, answers_came = -4;

// read_key(), its wait for a key's first byte ending at `until` (now_ms(), or
// no_limit) with key_timed_out, and with a limit returning answers_came once
// the last answer came; the bytes of the key returned are in key_bytes.
// 1. Decode what is buffered; a complete key is returned at once.
// 2. A prefix that may still grow waits for its next byte: a lone ESC (or ESC
//    ESC) escape_wait_ms, a begun sequence or UTF-8 character up to
//    rest_wait_bound in all. When nothing comes it is decoded as it stands, so
//    a lone ESC is the Esc key (while answers are due, see wait_after_escape).
// 3. With nothing buffered, wait for input or a signal: without a time limit
//    in the read itself, one call for a key typed on its own.
// A signal ends either wait at once; the bytes read so far stay buffered.
// Strings and the answer to DA1 are no keys: they are dropped, and the key
// after them is returned.
int next_key(long long until) {
  Clock::time_point rest_due{};
  for (;;) {
    if (keyboard.string.active) {
      if (drop_string() == StringEnd::interrupted) return key_interrupted;
      rest_due = {};
      continue;
    }
    if (keyboard.buffered > 0) {
      Decoded decoded = take_key(keyboard.buffered == sizeof keyboard.buffer);
      if (decoded.used == 0) {
        switch (wait_for(STDIN_FILENO, POLLIN, rest_wait_ms(rest_due))) {
          case Ready::signal: return key_interrupted;
          case Ready::fd:
            if (read_one_byte()) continue;
            [[fallthrough]];
          case Ready::timeout:
            if (lone_escape() && answers_due()) {
              const AfterEscape after = wait_after_escape(rest_due);
              if (after == AfterEscape::interrupted) return key_interrupted;
              if (after == AfterEscape::answer) continue;
              take_bytes(1);
              return 27;
            }
            decoded = take_key(true);
        }
      }
      if (decoded.device_attributes && answers_due()) {
        keyboard.answers_expected = 0;  // every answer is in
        if (until != no_limit) return answers_came;
        rest_due = {};
        continue;
      }
      if (!decoded.string) return decoded.key;
      begin_string(decoded.introducer);
      continue;
    }
    if (until != no_limit) {
      const Ready ready =
          wait_for(STDIN_FILENO, POLLIN, static_cast<int>(std::max(0LL, until - now_ms())));
      if (ready == Ready::signal) return key_interrupted;
      if (ready == Ready::timeout) return key_timed_out;
      if (!read_one_byte()) return key_end_of_input;
      continue;
    }
    const long got = read_stdin(keyboard.buffer, 1);
    if (got < 0) return key_interrupted;
    if (got == 0) return key_end_of_input;
    take_byte_read();
  }
}

// Keys read while the answers were awaited go back to the terminal's input
// (TIOCSTI), with all that came after them, in the order they were typed;
// where the system refuses it they are lost.
void give_back(std::string keys) {
  keys.append(reinterpret_cast<const char*>(keyboard.buffer), keyboard.buffered);
  keyboard.buffered = 0;
  if (keys.empty()) return;
  char more[256];
  for (pollfd ready{keyboard.raw_fd, POLLIN, 0}; ::poll(&ready, 1, 0) == 1; ready.revents = 0) {
    const ssize_t got = ::read(keyboard.raw_fd, more, sizeof more);
    if (got <= 0) break;
    keys.append(more, static_cast<std::size_t>(got));
  }
  for (char byte : keys)
    if (::ioctl(keyboard.raw_fd, TIOCSTI, &byte) != 0) break;
}

// The answers' end as a dying process can find it, one byte at a time: the
// final c of ESC [ ? ... c (or of C1's CSI ? ... c).
struct AnswerEndScan {
  int step = 0;  // 1: ESC, 2: CSI, 3: CSI ?
  bool ends_with(std::uint8_t byte) {
    if (step == 3 && byte == 'c') return true;
    if (step == 3 && (is_ascii_digit(byte) || byte == ';')) return false;
    if (byte == esc)
      step = 1;
    else if ((step == 1 && byte == '[') || byte == c1_csi)
      step = 2;
    else
      step = step == 2 && byte == '?' ? 3 : 0;
    return false;
  }
};

}  // namespace

void expect_answers() {
  keyboard.answers_until = now_ms() + answer_bound_ms;
  keyboard.shape_answered = false;
  keyboard.answers_expected = 1;
}

void drop_answers_due() {
  if (keyboard.raw_fd < 0 || !answers_due()) {
    keyboard.answers_expected = 0;
    return;
  }
  long long until = keyboard.answers_until;
  if (!output_may_wait()) until = std::min(until, now_ms() + hurried_answer_wait_ms);
  std::string keys;
  while (answers_due() && now_ms() < until) {
    const int key = next_key(until);
    if (key < 0) break;  // interrupted, the terminal gone, too late, or all in
    keys.append(reinterpret_cast<const char*>(keyboard.key_bytes), keyboard.key_length);
  }
  keyboard.answers_expected = 0;
  give_back(std::move(keys));
}

bool enter_raw_input(int fd) {
  const bool again = keyboard.raw_fd >= 0;  // raw again, the first mode kept
  if (again)
    fd = keyboard.raw_fd;
  else if (::tcgetattr(fd, &keyboard.saved_mode) != 0)
    return false;
  termios raw = keyboard.saved_mode;
  raw.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed before the start stay and are read as the first keys,
  // as the mode found made them.
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return false;
  keyboard.raw_fd = fd;
  if (!again) {
    keyboard.buffered = 0;
    if (::ioctl(fd, FIONREAD, &keyboard.early_bytes) != 0) keyboard.early_bytes = 0;
    keyboard.early_enter_is_line_feed =
        (keyboard.saved_mode.c_iflag & ICRNL) != 0 && (keyboard.saved_mode.c_iflag & IGNCR) == 0;
  }
  return true;
}

void leave_raw_input() {
  // TCSANOW: keys typed after the last one read are left for the shell.
  if (keyboard.raw_fd >= 0) set_mode(keyboard.raw_fd, keyboard.saved_mode, TCSANOW);
  keyboard.raw_fd = -1;
}

// Async-signal-safe: poll(), read(), clock_gettime() and tcsetattr() only.
// What is read up to the answers' end is dropped, keys too.
void restore_input_emergency() {
  if (keyboard.raw_fd < 0) return;
  if (keyboard.answers_expected) {
    const long long until = std::min(keyboard.answers_until, now_ms() + hurried_answer_wait_ms);
    AnswerEndScan scan;
    std::uint8_t byte = 0;
    for (long long left; (left = until - now_ms()) > 0;) {
      pollfd ready{keyboard.raw_fd, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) != 1) break;
      if (::read(keyboard.raw_fd, &byte, 1) != 1 || scan.ends_with(byte)) break;
    }
    keyboard.answers_expected = 0;
  }
  ::tcsetattr(keyboard.raw_fd, TCSANOW, &keyboard.saved_mode);
}

int read_key() { return next_key(no_limit); }

bool keys_typed_ahead() { return keyboard.early_bytes > 0; }

bool key_waiting() {
  if (keyboard.buffered > 0) return true;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Answers on their way are read through first, so that none is cut in two,
// but no key is waited for after them: one typed then is the next wait's.
void discard_typeahead() {
  while (answers_due() && key_waiting()) {
    const int key = next_key(now_ms());
    if (key < 0) break;  // interrupted, the terminal gone, nothing more, or all in
  }
  ::tcflush(keyboard.raw_fd >= 0 ? keyboard.raw_fd : STDIN_FILENO, TCIFLUSH);
  keyboard.buffered = 0;
}

int decode_key(const std::uint8_t* bytes, std::size_t size, bool complete, std::size_t& used) {
  if (size == 0) {
    used = 0;
    return key_other;
  }
  const Decoded decoded = decode({bytes, size, complete});
  used = decoded.used;
  return decoded.key;
}

}  // namespace tallygen::platform
