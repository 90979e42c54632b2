// The runner's seams: only tests call them. The runner's own file that
// defines them, beside the state they reach, includes this too.
#pragma once

namespace tallygen::frame {

// Forgets the end list and what has run, for a test that runs the frame again.
void reset_end_list();

}  // namespace tallygen::frame
