#include "console/telnet_input.h"

namespace tallygen::console {
namespace {

// Telnet's command bytes, each after an IAC.
constexpr std::uint8_t subnegotiation_end = 0xF0;    // SE
constexpr std::uint8_t interrupt_process = 0xF4;     // IP
constexpr std::uint8_t subnegotiation_begin = 0xFA;  // SB
constexpr std::uint8_t will = 0xFB;                  // WILL, WONT, DO, DONT: 0xFB to 0xFE
constexpr std::uint8_t interpret_as_command = 0xFF;  // IAC

using Step = TelnetFilter::Step;

// A data byte; the NUL or LF that ends a line after its CR is dropped.
int data(TelnetFilter& filter, std::uint8_t byte) {
  const bool line_end_rest = filter.after_carriage_return && (byte == 0 || byte == '\n');
  filter.after_carriage_return = byte == '\r';
  return line_end_rest ? -1 : byte;
}

// The byte after an IAC.
int command(TelnetFilter& filter, std::uint8_t byte) {
  filter.step = Step::data;
  if (byte == interpret_as_command) return data(filter, byte);
  if (byte == interrupt_process) return data(filter, 3);
  if (byte == subnegotiation_begin) filter.step = Step::subnegotiation;
  if (byte >= will && byte < interpret_as_command) filter.step = Step::option;
  return -1;
}

}  // namespace

int telnet_data(TelnetFilter& filter, std::uint8_t byte) {
  switch (filter.step) {
    case Step::data:
      if (byte != interpret_as_command) return data(filter, byte);
      filter.step = Step::command;
      return -1;
    case Step::command: return command(filter, byte);
    case Step::option: filter.step = Step::data; return -1;
    case Step::subnegotiation:
      if (byte == interpret_as_command) filter.step = Step::subnegotiation_command;
      return -1;
    case Step::subnegotiation_command:
      // IAC IAC is a byte of the subnegotiation, IAC SE its end; any other
      // command ends a subnegotiation whose IAC SE was lost, and counts.
      if (byte == interpret_as_command) {
        filter.step = Step::subnegotiation;
        return -1;
      }
      filter.step = Step::data;
      return byte == subnegotiation_end ? -1 : command(filter, byte);
  }
  return -1;
}

}  // namespace tallygen::console
