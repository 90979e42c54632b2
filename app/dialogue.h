// The vote subject dialogue: the program's main procedure.
#pragma once

namespace tallygen::app {

// Asks for one vote subject and writes its files; called once by the frame.
void run_dialogue();

}  // namespace tallygen::app
