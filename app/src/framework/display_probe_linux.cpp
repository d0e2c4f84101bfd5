/*
 * Finds out whether Qt will have a display by following the choice in QT_QPA_PLATFORM.
 * prefer_x11_platform must run before probe_display to have an effect on it, since both work
 * through that variable.
 */
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "framework/display_probe.h"

namespace quorin::framework {
namespace {

// An unset variable and an empty one both read as empty.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

Result<void, std::string> probe_x11() {
  const std::string name = environment("DISPLAY");
  if (name.empty()) return unexpected(std::string("no display is available (DISPLAY is not set)"));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return unexpected("cannot connect to the display \"" + name + "\"");
  XCloseDisplay(display);
  return {};
}

bool has_wayland() {
  return !environment("WAYLAND_DISPLAY").empty();
}

// One entry of QT_QPA_PLATFORM ("xcb", "wayland", "offscreen:options").
Result<void, std::string> probe_platform(std::string_view entry) {
  // "offscreen:options" gives "offscreen"; with no colon, find returns npos and the whole entry is
  // taken.
  const std::string_view name = entry.substr(0, entry.find(':'));
  if (name == "xcb") return probe_x11();
  if (name.starts_with("wayland")) {
    if (has_wayland()) return {};
    return unexpected(std::string("no Wayland display is available (WAYLAND_DISPLAY is not set)"));
  }
  return {};  // offscreen, minimal, vnc and the like need no display; Qt itself decides
}

}  // namespace

void prefer_x11_platform() {
  // The last argument allows overwriting, needed when the variable exists but is empty.
  if (environment("QT_QPA_PLATFORM").empty()) setenv("QT_QPA_PLATFORM", "xcb", 1);
}

void prepare_display_threads() {
  XInitThreads();
}

Result<void, std::string> probe_display() {
  const std::string platforms = environment("QT_QPA_PLATFORM");
  if (platforms.empty()) {
    auto x11 = probe_x11();
    // With neither display available, the X11 error is the one reported.
    if (x11 || !has_wayland()) return x11;
    return {};
  }
  // Qt tries each ';'-separated platform in turn; one that can start is enough.
  Result<void, std::string> last = unexpected(std::string("no display is available"));
  std::string_view rest = platforms;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    last = probe_platform(rest.substr(0, end));
    if (last) return last;
    // For "wayland;xcb" the first round probes "wayland" and leaves "xcb"; the second finds no
    // separator and empties the rest, ending the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return last;
}

}  // namespace quorin::framework
