// tallygen --repair: what an interrupted run left in the current directory,
// put right under the write step's lock.
#pragma once

namespace tallygen::app {

// Finishes or discards an unfinished step, removes its leftover temporary
// files and the NUL bytes at the end of the list, and says each change on
// standard output, also when a later one fails; then what --check still
// finds, and its exit status.
int repair_directory();

}  // namespace tallygen::app
