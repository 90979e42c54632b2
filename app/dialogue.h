// The vote subject dialogue: the program's main procedure.
#pragma once

namespace tallygen::app {

// Asks for one vote subject and writes its files; called once by the runner.
// With `keep_existing`, a subject that exists under the identifier typed is
// kept: the run is refused, and nothing is written.
void run_dialogue(bool keep_existing);

}  // namespace tallygen::app
