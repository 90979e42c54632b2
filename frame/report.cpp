/*
 * Builds the location part of a run-time error report and the whole start-up failure text; the
 * caller does the writing.
 */
#include "frame/report.h"

#include "core/error.h"

namespace tallygen::frame {
namespace {

void append_hex4(std::string& out, std::uint32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Highest digit first, always four, so leading zeros stay.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xF]);
}

}  // namespace

std::string error_location(std::uint32_t place) {
  std::string location = " in ";
  location.append("module ").append(module_name).append(" at address ");
  // The high 16 bits come first: 0x0012ABCD gives 0012:ABCD.
  append_hex4(location, place >> 16);
  location.push_back(':');
  append_hex4(location, place & 0xFFFF);
  return location;
}

std::string startup_failure_report(std::string_view message) {
  std::string report = "\r\n";
  report.append(message).append("\r\n");
  return report;
}

}  // namespace tallygen::frame
