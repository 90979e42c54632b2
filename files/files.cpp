#include "files/files.h"

#include "frame/error.h"

// Placeholder until the file layer lands.

namespace tallygen {

void open_file(std::string_view, int, int, std::uint16_t) { raise_error(73); }
void select_for_print(int) { raise_error(52); }
void close_files(std::span<const int>) {}
void close_all() {}

}  // namespace tallygen
