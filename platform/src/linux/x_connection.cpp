// Xlib's error handler is process-wide: ours swallows the errors of our Display (a window that
// vanished is an everyday event here) and hands every other Display's errors to the handler it
// replaced.
#include "x_connection.h"

#include <atomic>
#include <memory>

namespace quorin::platform {
namespace {

// Both are atomics rather than guarded by connection_mutex because Xlib calls the handler from
// inside its calls: for our Display the calling thread already holds that mutex, and for another
// Display the thread may know nothing of it.
std::atomic<Display*> our_display{nullptr};
std::atomic<XErrorHandler> replaced_handler{nullptr};

int on_x_error(Display* display, XErrorEvent* event) {
  // Returning lets the failed call report through its own result, such as the zero status
  // geometry_of tests; Xlib's default handler would end the process.
  if (display == our_display.load()) return 0;
  const XErrorHandler replaced = replaced_handler.load();
  return replaced != nullptr ? replaced(display, event) : 0;
}

bool connection_tried = false;  // guarded by connection_mutex
Connection connection;          // guarded by connection_mutex
std::string display_name;       // guarded by connection_mutex; empty: DISPLAY's

}  // namespace

std::mutex connection_mutex;

const Connection* open_connection() {
  // A failed opening is remembered too: later calls answer null without a new attempt until
  // use_display clears the flag.
  if (connection_tried) return connection.display != nullptr ? &connection : nullptr;
  connection_tried = true;
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return nullptr;
  connection.display = display;
  connection.root = XDefaultRootWindow(display);
  connection.atoms.net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  connection.atoms.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  connection.atoms.wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  connection.atoms.net_supported = XInternAtom(display, "_NET_SUPPORTED", False);
  connection.atoms.net_supporting_wm_check =
      XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  connection.atoms.net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  connection.atoms.net_frame_extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  connection.atoms.net_request_frame_extents =
      XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  // Set before the handler is installed, so that the handler never takes an error of this Display
  // for a foreign one.
  our_display.store(display);
  const XErrorHandler replaced = XSetErrorHandler(on_x_error);
  // On a second opening the handler replaced is on_x_error itself; storing it would make a foreign
  // Display's error recurse without end.
  if (replaced != on_x_error) replaced_handler.store(replaced);  // a connection opened again
  return &connection;
}

void use_display(const std::string& name) {
  // Closed while our_display still names it, since closing can flush requests whose errors must
  // still be swallowed.
  if (connection.display != nullptr) XCloseDisplay(connection.display);
  our_display.store(nullptr);
  connection = Connection{};
  connection_tried = false;
  display_name = name;
}

// A longer property is cut without notice: with max_items 1, a property of three items gives only
// the first.
std::vector<unsigned long> long_property(const Connection& c, Window window, Atom property,
                                         Atom type, long max_items) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(c.display, window, property, 0, max_items, False, type,
                                        &actual_type, &format, &count, &after, &raw);
  const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || actual_type != type || format != 32 || data == nullptr) return {};
  // Xlib hands 32-bit items over as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  // The count is in items, not bytes: four items fill 32 bytes where long has 64 bits. They are
  // copied because Xlib's buffer is freed on return.
  return std::vector<unsigned long>(items, items + count);
}

void send_client_message(const Connection& c, Window target, Window about, Atom type, long first,
                         long event_mask) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = about;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = CurrentTime;
  // This only queues the event; a caller that then waits for an answer flushes first, as
  // frame_to_come does.
  XSendEvent(c.display, target, False, event_mask, &event);
}

std::optional<Geometry> geometry_of(const Connection& c, Window window) {
  Window root = None;
  Geometry geometry;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (XGetGeometry(c.display, window, &root, &geometry.x, &geometry.y, &width, &height, &border,
                   &depth) == 0) {
    return std::nullopt;
  }
  geometry.width = static_cast<int>(width);
  geometry.height = static_cast<int>(height);
  geometry.border = static_cast<int>(border);
  return geometry;
}

// The round trip also makes the server handle earlier requests, so true after XSelectInput means
// the selection was in place while the window lived, and its DestroyNotify will come.
bool exists(const Connection& c, Window window) {
  return geometry_of(c, window).has_value();
}

}  // namespace quorin::platform
