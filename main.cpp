// The composition root: the commands a run can do, each handed to the runner
// with its option and its help.
#include "app/dialogue.h"
#include "app/help.h"
#include "app/repair.h"
#include "app/subject_report.h"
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
     "finish or discard what an interrupted run left here,\nthen say what --check still finds",
     Way::report, [](const Settings&) { return app::repair_directory(); }},
    {"list", "", "list the subjects in VOTE: identifier, answers, votes,\nvoters, state and topic",
     Way::report, [](const Settings&) { return app::list_subjects(); }},
    {"show", "ID",
     "show subject ID: its question, and each answer's votes\nwith their share and a bar",
     Way::report, [](const Settings& settings) { return app::show_subject(settings.value); }},
    {"check", "", "report what is wrong with the vote files, one line per\nfinding; change nothing",
     Way::report, [](const Settings& settings) { return app::check_directory(settings.verbose); }},
};

constexpr Flag flags[] = {
    {"no-replace",
     "keep a subject that exists under the identifier typed:\nwrite nothing, and exit with status "
     "3",
     &Settings::no_replace},
    {"verbose", "with --check: end with a summary line", &Settings::verbose},
};

constexpr tallygen::frame::Program program{app::help_summary, commands, flags,
                                           app::help_after_options};

}  // namespace

int main(int argc, char** argv) { return tallygen::frame::program_entry(argc, argv, program); }
