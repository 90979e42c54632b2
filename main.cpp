#include <string_view>

#include "app/dialogue.h"
#include "console/console.h"
#include "files/files.h"
#include "frame/frame.h"

namespace {

void show_text(std::string_view text) {
  tallygen::console::out_text(text);
  tallygen::console::flush();
}

void show_new_line() {
  tallygen::console::out_new_line();
  tallygen::console::flush();
}

}  // namespace

int main(int argc, char** argv) {
  static const tallygen::ProgramParts parts = {
      .start_console = tallygen::console::start,
      .restore_console = tallygen::console::restore,
      .close_all_files = tallygen::close_all,
      .main_procedure = tallygen::run_dialogue,
      .show_text = show_text,
      .show_new_line = show_new_line,
      .suspend_console = tallygen::console::suspend,
      .redraw_console = tallygen::console::redraw,
  };
  return tallygen::program_entry(argc, argv, parts);
}
