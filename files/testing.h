// The files layer's seams: only tests call them. The layer's own file that
// defines them, beside the state they reach, includes this too.
#pragma once

namespace tallygen::files {

// The column and the line width of the current output file, as the print
// statements read them (0 and 255 while none is selected).
int current_file_column();
int current_file_width();

}  // namespace tallygen::files
