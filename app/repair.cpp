#include "app/repair.h"

#include <string>
#include <vector>

#include "files/files.h"
#include "platform/process.h"

namespace tallygen::app {
namespace {

// The changes made so far, each said on its own line once the repair ends,
// however it ends.
struct Changes {
  std::vector<std::string> lines;
  ~Changes() {
    std::string told;
    for (const std::string& line : lines) told += "tallygen: " + line + "\n";
    platform::write_stdout(told);
  }
};

}  // namespace

int repair_directory() {
  Changes changes;
  files::repair_write_step(changes.lines);
  return 0;
}

}  // namespace tallygen::app
