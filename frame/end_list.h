// The end list: actions registered at start-up, run once each, in order, at every end.
#pragma once

namespace tallygen::frame {

using EndAction = void (*)();

void register_end_action(EndAction action);

// Runs the actions that have not run yet, in registration order. An action that
// raises passes its error on; the actions after it run at the next call.
void run_end_list();

}  // namespace tallygen::frame
