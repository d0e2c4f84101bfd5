#include "framework/display_probe.h"

namespace quorin::framework {

void prepare_display_threads() {}

// A Windows session always has its desktop.
Result<void, std::string> probe_display() {
  return {};
}

}  // namespace quorin::framework
