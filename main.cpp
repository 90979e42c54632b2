// The composition root: the commands a run can do, each handed to the runner
// with its option and its help.
#include "app/dialogue.h"
#include "app/help.h"
#include "app/repair.h"
#include "frame/runner.h"

namespace {

using tallygen::frame::Command;
using tallygen::frame::Flag;
using tallygen::frame::Settings;
using tallygen::frame::Way;
namespace app = tallygen::app;

// The first is what a run without an option does.
constexpr Command commands[] = {
    {"", "", "", Way::dialogue,
     [](const Settings& settings) {
       app::run_dialogue(settings.no_replace);
       return 0;
     }},
    {"repair", "",
     "finish or discard what an interrupted run left in the\ncurrent directory, then exit",
     Way::report, [](const Settings&) { return app::repair_directory(); }},
};

constexpr Flag flags[] = {
    {"no-replace",
     "keep a subject that exists under the identifier typed:\nwrite nothing, and exit with status "
     "3",
     &Settings::no_replace},
};

constexpr tallygen::frame::Program program{app::help_summary, commands, flags,
                                           app::help_after_options};

}  // namespace

int main(int argc, char** argv) { return tallygen::frame::program_entry(argc, argv, program); }
