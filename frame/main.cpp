/*
 * Hands the frame the console's start and restore, the file closer and the dialogue; its result
 * becomes the exit status.
 */
#include "app/dialogue.h"
#include "console/console.h"
#include "files/files.h"
#include "frame/frame.h"

int main(int argc, char** argv) {
  static const tallygen::ProgramParts parts = {
      tallygen::console::start,
      tallygen::console::restore,
      tallygen::close_all,
      tallygen::run_dialogue,
  };
  return tallygen::program_entry(argc, argv, parts);
}
