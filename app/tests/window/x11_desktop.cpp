/*
 * Reads an X11 desktop through a connection separate from the one the tested application uses. The
 * constructor subscribes to changes among the root window's children, and maps_seen later drains
 * those events into a running count. Window lookups build on each other: wait_for_window polls
 * top_levels, which passes each child of the root to find. Windows can vanish between these calls,
 * so X errors are swallowed and failed requests show up as empty results. After a failed open, the
 * queries answer with empty values or zero.
 */
#include "x11_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

// After every other header: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorin::window_testing {
namespace {

std::optional<std::uint32_t> cardinal_property(Display* display, Window window, const char* name) {
  const Atom atom = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Success is also returned for a missing property or one of another type, so the format and
  // count checks below decide whether there is a value.
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> value;
  if (data != nullptr && format == 32 && count == 1) {
    // Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, so the value is read
    // as a long and then narrowed.
    value = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return value;
}

std::string window_name(Display* display, Window window) {
  XTextProperty text{};
  if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) return {};
  std::string name(reinterpret_cast<const char*>(text.value), text.nitems);
  XFree(text.value);
  return name;
}

// Errors of this connection (a window gone while it was read) are not the test's.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

X11Desktop::X11Desktop(const std::string& display) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) {
    ADD_FAILURE() << "cannot open the display " << display;
    return;
  }
  // Xlib's default handler ends the process on an error. The handler is set per process, not per
  // connection.
  XSetErrorHandler(ignore_errors);
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // Makes the server handle the selection before the constructor returns, so that a window mapped
  // right afterwards is counted.
  XSync(display_, False);
}

X11Desktop::~X11Desktop() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<TopLevel> X11Desktop::top_levels() {
  std::vector<TopLevel> found;
  if (display_ == nullptr) return found;
  const Window root = DefaultRootWindow(display_);
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, root, &root_back, &parent, &children, &count) == 0) return found;
  for (unsigned int i = 0; i < count; ++i) {
    if (auto window = find(children[i])) found.push_back(*window);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<TopLevel> X11Desktop::find(unsigned long id) {
  if (display_ == nullptr) return std::nullopt;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, id, &attributes) == 0) return std::nullopt;
  TopLevel window;
  window.id = id;
  window.pid = cardinal_property(display_, id, "_NET_WM_PID");
  window.name = window_name(display_, id);
  window.mapped = attributes.map_state == IsViewable;
  window.width = attributes.width;
  window.height = attributes.height;
  Window child = 0;
  // The attributes give a position relative to the parent; translating the window's own origin
  // gives it relative to the screen.
  XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &window.x, &window.y,
                        &child);
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display_, id, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
    window.min_size = std::pair(hints.min_width, hints.min_height);
  }
  return window;
}

std::optional<TopLevel> X11Desktop::wait_for_window(std::uint32_t pid, const std::string& name,
                                                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const TopLevel& window : top_levels()) {
      // A window without a pid never matches, since an empty optional is unequal to every number.
      if (window.pid == pid && window.name == name && window.mapped) return window;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

int X11Desktop::maps_seen() {
  if (display_ == nullptr) return 0;
  // Brings in the events of maps the server has already handled; False keeps them queued for the
  // loop. The total is never reset, and a window mapped twice counts twice.
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MapNotify) ++maps_;
  }
  return maps_;
}

QImage X11Desktop::grab(int x, int y, int width, int height) {
  if (display_ == nullptr) return {};
  // Only what lies on the screen; a window taller than the screen is cut at its bottom edge.
  width = std::min(width, DisplayWidth(display_, DefaultScreen(display_)) - x);
  height = std::min(height, DisplayHeight(display_, DefaultScreen(display_)) - y);
  // On a screen 1000 high, y 900 with height 300 leaves 100 rows; y 1000 leaves none.
  if (width <= 0 || height <= 0) return {};
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage copy(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row) {
    auto* line = reinterpret_cast<QRgb*>(copy.scanLine(row));
    for (int column = 0; column < width; ++column) {
      // Format_RGB32 expects an opaque top byte: 0x00336699 is stored as 0xff336699.
      line[column] = static_cast<QRgb>(XGetPixel(image, column, row)) | 0xff000000u;
    }
  }
  XDestroyImage(image);
  return copy;
}

std::filesystem::path save_shot(const QImage& image, const std::string& name) {
  const std::filesystem::path folder = QUORIN_WINDOW_SHOTS_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / (name + ".png");
  // A failed save marks the test as failed but does not stop it; the path is returned either way.
  EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
  return path;
}

}  // namespace quorin::window_testing
