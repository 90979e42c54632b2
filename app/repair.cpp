#include "app/repair.h"

#include <string>
#include <vector>

#include "app/subject_report.h"
#include "files/files.h"
#include "platform/process.h"

namespace tallygen::app {
namespace {

// The changes made so far, each said on its own line once the repair ends,
// however it ends.
struct Changes {
  std::vector<std::string> lines;
  bool told = false;
  void tell() {
    if (told) return;
    told = true;
    std::string text;
    for (const std::string& line : lines) text += "tallygen: " + line + "\n";
    platform::write_stdout(text);
  }
  ~Changes() { tell(); }
};

}  // namespace

int repair_directory() {
  Changes changes;
  files::repair_write_step(changes.lines);
  changes.tell();
  return check_directory(false);
}

}  // namespace tallygen::app
