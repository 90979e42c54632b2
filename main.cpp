// The composition root: the layers wired into the frame, which runs them.
#include "app/dialogue.h"
#include "console/console.h"
#include "files/files.h"
#include "frame/frame.h"

int main(int argc, char** argv) {
  namespace console = tallygen::console;
  static const tallygen::frame::ProgramParts parts = {
      .console =
          {
              .can_start = console::can_start,
              .start = console::start,
              .restore = console::restore,
              .restore_emergency = console::restore_emergency,
              .suspend = console::suspend,
              .resume = console::resume,
              .redraw = console::redraw,
              .both_handles_console = console::both_handles_console,
              .show_text = console::show_text,
              .show_new_line = console::show_new_line,
              .send = console::send,
              .discard_typeahead = console::discard_typeahead,
              .read_key = console::read_any_key,
              .input_had_line_feeds_only = console::input_had_line_feeds_only,
          },
      .close_all_files = tallygen::files::close_all,
      .main_procedure = tallygen::app::run_dialogue,
  };
  return tallygen::frame::program_entry(argc, argv, parts);
}
