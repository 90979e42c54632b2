// The texts the frame writes when the program stops.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tallygen::frame {

inline constexpr std::string_view module_name = "TALLYGEN";
inline constexpr std::string_view break_text = "*Break*";
inline constexpr std::string_view key_wait_text = "Hit any key to return to system";

// " in module TALLYGEN at address XXXX:XXXX": where a run-time error was raised.
std::string error_location(std::uint32_t place);
// A new line, the message, a new line: start-up failures have no location.
std::string startup_failure_report(std::string_view message);

}  // namespace tallygen::frame
