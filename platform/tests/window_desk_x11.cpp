/*
 * Makes, changes and reads back X11 windows over a connection of the tests' own, and runs a small
 * window manager over another. Requests that change something end in XSync, so the server has
 * handled them, and reported their errors, before the caller goes on. Those errors reach one
 * process-wide handler, which feeds two atomics shared by Desk and PlacingWindowManager. Windows
 * are created in plain() and stay in made_ until destroy() or the Desk's end. The window manager
 * claims the root in its constructor and then answers requests on its thread until its destructor
 * stops it.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "window_desk.h"

namespace quorin::platform::testing {
namespace {

std::atomic<int> replaced_handler_errors{0};
// XSelectInput returns no failure; a refusal comes only as a BadAccess error, so the handler has
// to pass it on.
std::atomic<bool> redirect_refused{false};

// Returning lets the process go on, where Xlib's default handler would print the error and exit.
int count_error(Display*, XErrorEvent* event) {
  ++replaced_handler_errors;
  if (event->error_code == BadAccess) redirect_refused = true;
  return 0;
}

// Stands for the toolkit's handler, in place before the layer opens its connection.
const bool toolkit_handler_installed = [] {
  // Xlib wants this ahead of other Xlib calls when several threads use it; as a static initialiser
  // it runs before the test bodies.
  XInitThreads();
  XSetErrorHandler(count_error);
  return true;
}();

}  // namespace

std::filesystem::path stand_in_player() {
  return std::filesystem::path(QUORIN_BINARY_DIR) / "app" / "player" / "quorin-player";
}

std::vector<EnvironmentVariable> window_environment() {
  std::vector<EnvironmentVariable> environment;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    // An unset variable is left out, while one set to an empty text is passed on as empty.
    if (const char* value = std::getenv(name)) environment.push_back({name, value});
  }
  return environment;
}

Desk::Desk(const std::string& display)
    : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {
  static_cast<void>(toolkit_handler_installed);
  // The counter belongs to the process, so a new Desk also restarts the count that an earlier one
  // reads.
  replaced_handler_errors = 0;
  if (display_ == nullptr) return;
  root_ = XDefaultRootWindow(display_);
  net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
}

Desk::~Desk() {
  if (display_ == nullptr) return;
  // A frame precedes its client in made_ and takes it along when destroyed. The client's own
  // destroy then raises a BadWindow error, which goes to the error handler.
  for (NativeWindow window : made_) XDestroyWindow(display_, window);
  XCloseDisplay(display_);
}

NativeWindow Desk::make_owner() {
  return plain(root_);
}

NativeWindow Desk::make_window(std::uint32_t pid, NativeWindow owner) {
  return player_like(root_, pid, owner);
}

NativeWindow Desk::make_framed_window(std::uint32_t pid, NativeWindow owner) {
  // The frame is a plain window without a process id. Only the client inside it is returned;
  // rect() finds the frame again by climbing.
  return player_like(plain(root_), pid, owner);
}

void Desk::raise(NativeWindow window) {
  XRaiseWindow(display_, window);
  XSync(display_, False);
}

void Desk::destroy(NativeWindow window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
  std::erase(made_, window);
}

void Desk::move(NativeWindow window, const WindowRect& rect) {
  XMoveResizeWindow(display_, window, rect.x, rect.y, static_cast<unsigned int>(rect.width),
                    static_cast<unsigned int>(rect.height));
  XSync(display_, False);
}

void Desk::focus(NativeWindow window) {
  XMapRaised(display_, window);
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
}

namespace {

struct Geometry {
  Window root = None;
  int x = 0;  // of the border's outer corner, in the parent
  int y = 0;
  unsigned int width = 0;  // of the inside
  unsigned int height = 0;
  unsigned int border = 0;
};

std::optional<Geometry> geometry_of(Display* display, Window window) {
  Geometry geometry;
  unsigned int depth = 0;
  if (XGetGeometry(display, window, &geometry.root, &geometry.x, &geometry.y, &geometry.width,
                   &geometry.height, &geometry.border, &depth) == 0) {
    return std::nullopt;
  }
  return geometry;
}

}  // namespace

std::optional<WindowRect> Desk::rect(NativeWindow window) const {
  // The window's ancestor just below the root: a window manager's frame, or the window itself.
  Window outer = window;
  // Climbs parent by parent until the next one is the root. A parent of None means `outer` is the
  // root itself; a failed query means the window is gone.
  for (;;) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, outer, &root, &parent, &children, &count) == 0) return std::nullopt;
    // Xlib allocates the child list even though only the parent is wanted here.
    if (children != nullptr) XFree(children);
    if (parent == root || parent == None) break;
    outer = parent;
  }
  const auto frame = geometry_of(display_, outer);
  if (!frame) return std::nullopt;
  // X gives the size without the border but the position with it, so only the size is widened:
  // 200x100 with a border of 2 becomes 204x104.
  return WindowRect{frame->x, frame->y, static_cast<std::int32_t>(frame->width + 2 * frame->border),
                    static_cast<std::int32_t>(frame->height + 2 * frame->border)};
}

std::optional<WindowRect> Desk::inside(NativeWindow window) const {
  const auto geometry = geometry_of(display_, window);
  if (!geometry) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = None;
  // The geometry's own x and y count from the parent, which is not the root under a frame, so the
  // inside corner is translated to the root instead.
  XTranslateCoordinates(display_, window, geometry->root, 0, 0, &x, &y, &child);
  return WindowRect{x, y, static_cast<std::int32_t>(geometry->width),
                    static_cast<std::int32_t>(geometry->height)};
}

void Desk::set_gravity(NativeWindow window, int gravity) {
  XSizeHints hints{};
  long supplied = 0;
  // Read first so that the window's other size hints survive the write; without any, the zeroed
  // struct serves.
  XGetWMNormalHints(display_, window, &hints, &supplied);
  hints.flags |= PWinGravity;
  hints.win_gravity = gravity;
  XSetWMNormalHints(display_, window, &hints);
  XSync(display_, False);
}

void Desk::undecorate(NativeWindow window) {
  const Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  // Format 32 takes an array of C longs, whatever their size. Flag value 2 marks the third field
  // as given, and its 0 asks for no decorations.
  const long no_decorations[5] = {1L << 1, 0, 0, 0, 0};  // flags: decorations; none
  XChangeProperty(display_, window, hints, hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(no_decorations), 5);
  XSync(display_, False);
}

void Desk::decorate(NativeWindow window) {
  XDeleteProperty(display_, window, XInternAtom(display_, "_MOTIF_WM_HINTS", False));
  XSync(display_, False);
}

void Desk::set_override_redirect(NativeWindow window) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  XChangeWindowAttributes(display_, window, CWOverrideRedirect, &attributes);
  XSync(display_, False);
}

void Desk::leave_ended_window_manager() {
  const Atom supported = XInternAtom(display_, "_NET_SUPPORTED", False);
  const Atom request = XInternAtom(display_, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  // An id the server did hand out, then freed, so asking about it gives a BadWindow error.
  const Window gone = plain(root_);
  destroy(gone);
  XChangeProperty(display_, root_, supported, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&request), 1);
  XChangeProperty(display_, root_, check, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&gone), 1);
  XSync(display_, False);
}

bool Desk::shown(NativeWindow window) const {
  XWindowAttributes attributes{};
  // A gone window counts as not shown. A mapped window inside an unmapped frame counts as shown,
  // since its state is IsUnviewable, not IsUnmapped.
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state != IsUnmapped;
}

NativeWindow Desk::foreground() const {
  Window focus = None;
  int revert = 0;
  // The focus may also be None or PointerRoot (0 or 1), which name no window.
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

NativeWindow Desk::owner_of(NativeWindow window) const {
  Window owner = None;
  if (XGetTransientForHint(display_, window, &owner) == 0) return 0;
  return owner;
}

int Desk::foreign_errors() const {
  return replaced_handler_errors.load();
}

void Desk::cause_error() {
  const NativeWindow gone = plain(root_);
  destroy(gone);
  XWindowAttributes attributes{};
  // The query waits for the server's answer, so the error has reached the handler by the time it
  // returns.
  XGetWindowAttributes(display_, gone, &attributes);
  XSync(display_, False);
}

NativeWindow Desk::plain(NativeWindow parent) {
  const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 200, 100, 0, 0, 0);
  made_.push_back(window);
  // The new window is not mapped. After the sync other connections can use its id.
  XSync(display_, False);
  return window;
}

NativeWindow Desk::player_like(NativeWindow parent, std::uint32_t pid, NativeWindow owner) {
  const NativeWindow window = plain(parent);
  // Widened because format 32 reads a whole long, more than the four bytes of `pid` on a 64-bit
  // system.
  const unsigned long value = pid;
  XChangeProperty(display_, window, net_wm_pid_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  if (owner != 0) XSetTransientForHint(display_, window, owner);
  XSync(display_, False);
  return window;
}

PlacingWindowManager::PlacingWindowManager(const std::string& display, const WindowRect& place)
    : display_(XOpenDisplay(display.c_str())), place_(place) {
  if (display_ == nullptr) return;
  redirect_refused = false;
  // Only one client at a time may redirect the root's children. The flag is cleared beforehand,
  // and the XSync brings in a refusal before running_ is set.
  XSelectInput(display_, XDefaultRootWindow(display_), SubstructureRedirectMask);
  XSync(display_, False);
  running_ = !redirect_refused;  // another client manages the display already
  thread_ = std::thread([this] { serve(); });
}

PlacingWindowManager::~PlacingWindowManager() {
  // The connection is closed only after the join, because serve() uses it. Maps still held at this
  // point are dropped.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_ != nullptr) XCloseDisplay(display_);
}

void PlacingWindowManager::place_and_map(unsigned long window) {
  // Moved before it is mapped, so the window first appears at place_. Requests from the
  // redirecting client itself are not redirected, so this map does not come back as a MapRequest.
  XMoveWindow(display_, window, place_.x, place_.y);
  XMapWindow(display_, window);
  XSync(display_, False);
  // Counted after the sync: whoever sees the new count finds the window mapped.
  ++maps_placed_;
}

void PlacingWindowManager::serve() {
  pollfd wait{ConnectionNumber(display_), POLLIN, 0};
  std::vector<Window> held;
  while (!stop_) {
    // `held` stays on this thread, and maps_held_ mirrors its size for the tests. A release is
    // noticed at the top of the loop, in the order the maps came.
    if (!hold_ && !held.empty()) {
      for (const Window window : held) place_and_map(window);
      held.clear();
      maps_held_ = 0;
    }
    // XPending also counts events Xlib has already read, which poll() on the socket would not see.
    // The 20 ms limit bounds how long an idle loop takes to notice stop_ or hold_.
    if (XPending(display_) == 0) {
      poll(&wait, 1, 20);
      continue;
    }
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type == MapRequest && hold_) {
      held.push_back(event.xmaprequest.window);
      maps_held_ = static_cast<int>(held.size());
    } else if (event.type == MapRequest) {
      place_and_map(event.xmaprequest.window);
    } else if (event.type == ConfigureRequest) {
      const XConfigureRequestEvent& asked = event.xconfigurerequest;
      XWindowChanges changes{};
      changes.x = asked.x;
      changes.y = asked.y;
      changes.width = asked.width;
      changes.height = asked.height;
      changes.border_width = asked.border_width;
      changes.sibling = asked.above;
      changes.stack_mode = asked.detail;
      // The client's own mask decides which fields apply: with CWX | CWY (3) only the position
      // changes, and the rest of `changes` is ignored.
      XConfigureWindow(display_, asked.window, static_cast<unsigned int>(asked.value_mask),
                       &changes);
      XSync(display_, False);
    }
  }
}

}  // namespace quorin::platform::testing
