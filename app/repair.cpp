#include "app/repair.h"

#include <string>
#include <vector>

#include "app/subject_report.h"
#include "files/files.h"
#include "platform/process.h"

namespace tallygen::app {
namespace {

void tell(const std::vector<std::string>& changes) {
  std::string text;
  for (const std::string& change : changes) text += "tallygen: " + change + "\n";
  platform::write_stdout(text);
}

}  // namespace

// Each change made is said, also those before a failure that ends the repair.
int repair_directory() {
  std::vector<std::string> changes;
  try {
    files::repair_write_step(changes);
  } catch (...) {
    tell(changes);
    throw;
  }
  tell(changes);
  return check_directory(false);
}

}  // namespace tallygen::app
