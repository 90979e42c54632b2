// What a crashed write step left, put right by the next run that holds the
// step's lock (or by --repair): its record finished or discarded, its
// temporary files removed.
#pragma once
#include <string>
#include <vector>

namespace tallygen::files {

// The temporary files of the step in `directories` (paths ending in '/', ""
// for the current one) whose run is gone: the process named in them is not
// alive (an older build's name names none). Found before the lock is waited
// for, as listing a large directory takes a while, they are looked at again
// under it.
std::vector<std::string> find_leftovers(const std::vector<std::string>& directories);
// The same among `names`, the current directory's as listed already.
std::vector<std::string> leftovers_among(const std::vector<std::string>& names);

// Under the step's lock, in this order:
// 1. A whole record is finished: the renames still to do are done, the list
//    is given its line where the record says (cut back there first when it
//    holds only a torn part of it), both are flushed, and the record goes.
//    An incomplete one goes with the temporary files it names.
// 2. Each of the `leftovers` that is still there and that no live run holds
//    is removed.
// `list` is the list's handle when the run holds it locked, else -1 (it is
// then opened when a record needs it). Each change made is told in
// `changes`, as a line for the sysop. Failures are run-time errors: 75 for a
// record that cannot be read or is not the step's own, 70 for one that
// another user may have planted in a sticky directory.
void recover_write_step(const std::vector<std::string>& leftovers, int list,
                        std::vector<std::string>& changes);

// --repair's last part, under the same lock: NUL bytes at the very end of
// the list (what a power cut leaves of an append that never reached the
// disk) are cut away, and the list flushed. `list` as above; a list that
// cannot be opened is left as it is.
void cut_list_padding(int list, std::vector<std::string>& changes);

}  // namespace tallygen::files
