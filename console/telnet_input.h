// A caller's telnet connection as input: telnet's commands (RFC 854) are taken
// out of the bytes, and what is left is what the caller typed. IAC IAC is the
// byte 0xFF; IAC IP, telnet's interrupt, is a Ctrl-C (byte 3); an option's
// negotiation (WILL, WONT, DO, DONT and the option) and a subnegotiation (SB up
// to IAC SE) give nothing, nor does any other command. The NUL or LF after a CR
// (the network's line end, CR NUL or CR LF) gives nothing either, so that the
// CR alone ends the line. Nothing is ever answered.
#pragma once
#include <cstdint>

namespace tallygen::console {

struct TelnetFilter {
  enum class Step : std::uint8_t {
    data,                    // the next byte is data or an IAC
    command,                 // after an IAC
    option,                  // after IAC WILL, WONT, DO or DONT: the option's byte
    subnegotiation,          // inside SB, up to IAC SE
    subnegotiation_command,  // an IAC inside SB
  };
  Step step = Step::data;
  bool after_carriage_return = false;  // the last data byte was a CR
};

// The data byte (0 to 255) that the caller's next byte gives, or -1 for none.
int telnet_data(TelnetFilter& filter, std::uint8_t byte);

}  // namespace tallygen::console
