// The composition root: the dialogue handed to the runner.
#include "app/dialogue.h"
#include "frame/runner.h"

int main(int argc, char** argv) {
  return tallygen::frame::program_entry(argc, argv, tallygen::app::run_dialogue);
}
