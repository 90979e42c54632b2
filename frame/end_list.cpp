/*
 * Keeps end actions in one shared list whose index persists between calls, so an interrupted run
 * resumes.
 */
#include "frame/end_list.h"

#include <cstddef>
#include <vector>

#include "frame/testing.h"

namespace tallygen::frame {
namespace {
struct State {
  std::vector<EndAction> actions;
  std::size_t next_action = 0;  // the actions before it have run
};
constinit State end_list;
}  // namespace

void register_end_action(EndAction action) { end_list.actions.push_back(action); }

// The index advances before the call, so an action that raises is not repeated and
// finish_end_list's retries end.
void run_end_list() {
  while (end_list.next_action < end_list.actions.size()) end_list.actions[end_list.next_action++]();
}

void reset_end_list() {
  end_list.actions.clear();
  // Left at 4, it would skip the next four actions registered.
  end_list.next_action = 0;
}

}  // namespace tallygen::frame
