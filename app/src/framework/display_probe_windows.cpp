#include "framework/display_probe.h"

namespace quorin::framework {

void prepare_display_threads() {}

void prefer_x11_platform() {}

// A Windows session always has its desktop.
Result<void, std::string> probe_display() {
  return {};
}

}  // namespace quorin::framework
