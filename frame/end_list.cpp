#include "frame/end_list.h"

#include <cstddef>
#include <vector>

#include "frame/testing.h"

namespace tallygen::frame {
namespace {
std::vector<EndAction> actions;
std::size_t next_action = 0;
}  // namespace

void register_end_action(EndAction action) { actions.push_back(action); }

void run_end_list() {
  while (next_action < actions.size()) actions[next_action++]();
}

void reset_end_list() {
  actions.clear();
  next_action = 0;
}

}  // namespace tallygen::frame
