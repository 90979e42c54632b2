// tallygen --repair: what an interrupted run left in the current directory,
// put right under the write step's lock.
#pragma once

namespace tallygen::app {

// Finishes or discards an unfinished step and says each change on standard
// output, also when a later one fails; gives the exit status.
int repair_directory();

}  // namespace tallygen::app
