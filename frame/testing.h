// The frame's seams for tests, which alone include this.
#pragma once

namespace tallygen::frame {

// Forgets the end list and what has run, for a test that runs the frame again.
void reset_end_list();

}  // namespace tallygen::frame
