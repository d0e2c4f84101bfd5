/*
 * Reads and drives an X display from outside the program under test. A lookup walks the root's
 * children, steps from a window manager's frame to the client inside it, and takes a fresh
 * snapshot with find(), so an answer can be out of date as soon as it is given. Input goes through
 * the XTest extension to whatever has the focus or lies under the pointer, while closing and state
 * changes are client messages that the receiver acts on in its own time. Senders end with flush(),
 * which waits for the X server but not for that receiver, so callers poll for the effect.
 */
#include "x11_desk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

// After every other header: Xlib's macros (None, Bool, Status) clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quorin::desktop_testing {
namespace {

// Xlib hands over format 32 items as unsigned longs, whatever the width of a long, so the value is
// read as one and then narrowed. An absent property, or one of another type, still returns Success
// but with a count of 0, and ends as nullopt.
std::optional<std::uint32_t> cardinal_property(Display* display, Window window, Atom atom) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> value;
  if (data != nullptr && format == 32 && count == 1) {
    value = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
  }
  // Xlib can allocate the buffer even when it holds no items, so it is freed whether or not a
  // value was taken.
  if (data != nullptr) XFree(data);
  return value;
}

// Reads WM_NAME and keeps its bytes as they are, without converting the encoding. A window without
// the property gets an empty name.
std::string window_name(Display* display, Window window) {
  XTextProperty text{};
  if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) return {};
  std::string name(reinterpret_cast<const char*>(text.value), text.nitems);
  XFree(text.value);
  return name;
}

// XQueryTree lists the children from the bottom of the stack to the top, and the searches built on
// this keep that order. A window that has gone gives an empty list.
std::vector<Window> children(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* raw = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &raw, &count) == 0) return {};
  std::vector<Window> found(raw, raw + count);
  if (raw != nullptr) XFree(raw);
  return found;
}

// Asks for zero items because only the type matters: it stays 0 (None) when the window lacks the
// property.
bool has_wm_state(Display* display, Window window) {
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType,
                                        &type, &format, &count, &after, &data) == Success &&
                     type != 0;
  if (data != nullptr) XFree(data);
  return found;
}

// The client window in a child of the root: a window manager's frame holds the window that it
// marked with WM_STATE; anything else (no window manager, a window it does not hold, a popup)
// is its own.
Window client_window(Display* display, Window top) {
  if (has_wm_state(display, top)) return top;
  for (const Window inner : children(display, top)) {
    // Only direct children of the frame are tried; a client nested deeper is not found, and the
    // frame itself is answered.
    if (has_wm_state(display, inner)) return inner;
  }
  return top;
}

// Errors of this connection (a window gone while it was read) are answers, not the test's.
int ignore_errors(Display*, XErrorEvent*) {
  // Xlib's default handler ends the process. With this one, a failed request shows up as a zero or
  // non-Success result, which the readers turn into an empty answer.
  return 0;
}

}  // namespace

Desk::Desk(const std::string& display) {
  // Xlib keeps one error handler for the whole process, so this also covers any other connection
  // the test opens.
  XSetErrorHandler(ignore_errors);
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) {
    ADD_FAILURE() << "cannot open the display " << display;
    return;
  }
  // Asks for events about the root's direct children; maps_seen() counts from these. The sync puts
  // the selection in force before the constructor returns, so windows mapped later are counted.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  XSync(display_, False);
}

Desk::~Desk() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long Desk::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

void Desk::flush() {
  // A full round trip: the server has handled every earlier request on return. False keeps the
  // queued events, which maps_seen() still has to count.
  XSync(display_, False);
}

std::vector<TopLevel> Desk::top_levels() {
  std::vector<TopLevel> found;
  if (display_ == nullptr) return found;
  for (const Window child : children(display_, DefaultRootWindow(display_))) {
    // A window destroyed since the tree was read makes find() answer nullopt and is left out.
    if (auto window = find(client_window(display_, child))) found.push_back(*window);
  }
  return found;
}

std::optional<TopLevel> Desk::find(XWindow id) {
  if (display_ == nullptr) return std::nullopt;
  XWindowAttributes attributes{};
  // Doubles as the test for existence: a destroyed window, or id 0, fails here.
  if (XGetWindowAttributes(display_, id, &attributes) == 0) return std::nullopt;
  TopLevel window;
  window.id = id;
  window.pid = cardinal_property(display_, id, atom("_NET_WM_PID"));
  window.name = window_name(display_, id);
  // IsViewable needs every ancestor mapped too, so a client inside an unmapped frame does not
  // count as mapped.
  window.mapped = attributes.map_state == IsViewable;
  window.override_redirect = attributes.override_redirect != 0;
  window.width = attributes.width;
  window.height = attributes.height;
  Window child = 0;
  // The attributes' position is relative to the parent, which may be a frame, so the origin is
  // translated to the root. For example, a borderless client at (5, 25) in a frame whose inside
  // starts at (100, 100) gives (105, 125).
  XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &window.x, &window.y,
                        &child);
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display_, id, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
    window.min_size = std::pair(hints.min_width, hints.min_height);
  }
  return window;
}

// Looks before it checks the deadline, so even a zero limit gets one look. With a limit of 120 ms
// the looks come at about 0, 50, 100 and 150 ms, and the last one ends the wait. A window without
// _NET_WM_PID never matches, as its empty pid equals no number.
std::optional<TopLevel> Desk::wait_for_window(std::uint32_t pid, const std::string& name,
                                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const TopLevel& window : top_levels()) {
      if (window.pid == pid && window.name == name && window.mapped && !window.override_redirect) {
        return window;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

// Includes windows that are not mapped, unlike popups_of().
std::vector<XWindow> Desk::windows_of(std::uint32_t pid) {
  std::vector<XWindow> found;
  for (const TopLevel& window : top_levels()) {
    if (window.pid == pid && !window.override_redirect) found.push_back(window.id);
  }
  return found;
}

std::vector<XWindow> Desk::popups_of(std::uint32_t pid) {
  std::vector<XWindow> shown;
  for (const TopLevel& window : top_levels()) {
    if (window.pid == pid && window.override_redirect && window.mapped) shown.push_back(window.id);
  }
  return shown;
}

// Matches override-redirect windows as well. If several share the name, the lowest in the stack is
// answered; 0 means none.
XWindow Desk::mapped_window_named(const std::string& name) {
  for (const TopLevel& window : top_levels()) {
    if (window.mapped && window.name == name) return window.id;
  }
  return 0;
}

std::vector<std::string> Desk::window_states(XWindow window) {
  std::vector<std::string> names;
  if (display_ == nullptr) return names;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so at most 64 states are read.
  if (XGetWindowProperty(display_, window, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) != Success) {
    return names;
  }
  if (data != nullptr && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(display_, atoms[i]);
      if (name != nullptr) {
        names.emplace_back(name);
        XFree(name);
      }
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

bool Desk::mapped(XWindow window) {
  const auto found = find(window);
  return found && found->mapped;
}

std::optional<WindowGeometry> Desk::geometry(XWindow window) {
  const auto found = find(window);
  if (!found) return std::nullopt;
  return found->geometry();
}

// A running total since the connection opened, so callers compare two readings. The sync brings in
// events still on their way, and events of other types are dropped. Only direct children of the
// root count, which includes the cover window that uncover() maps.
int Desk::maps_seen() {
  if (display_ == nullptr) return 0;
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MapNotify) ++maps_;
  }
  return maps_;
}

XWindow Desk::focused() {
  Window window = 0;
  int revert = 0;
  XGetInputFocus(display_, &window, &revert);
  // Focus on nothing, on the root or following the pointer all come out as 0: no particular window
  // has the keyboard.
  return window == PointerRoot || window == DefaultRootWindow(display_) ? 0 : window;
}

// Sets the focus at the server instead of asking the window manager, as activate() does. The
// window must be viewable, or the server refuses and the focus stays where it was.
void Desk::focus(XWindow window) {
  XRaiseWindow(display_, window);
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  flush();
}

// Takes keysym names and presses them in order, then releases them in reverse: {"Control_L", "q"}
// goes Control down, q down, q up, Control up, so the modifier is held around the key. Shift is
// not implied: "A" names the same key as "a" unless "Shift_L" comes first.
void Desk::keys(const std::vector<std::string>& chord) {
  std::vector<KeyCode> codes;
  for (const std::string& name : chord) {
    codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
  }
  // A person's keys are some milliseconds apart.
  for (KeyCode code : codes) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    flush();
    std::this_thread::sleep_for(30ms);
  }
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    flush();
    std::this_thread::sleep_for(30ms);
  }
}

// Each key is released before the next goes down, which suits walking a menu, as with {"Up",
// "Return"}.
void Desk::tap(const std::vector<std::string>& sequence) {
  for (const std::string& key : sequence) keys({key});
}

void Desk::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  flush();
}

// The key stays down at the server until a matching call with false, and affects all input in
// between.
void Desk::hold_key(const std::string& name, bool down) {
  XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, XStringToKeysym(name.c_str())),
                    down ? True : False, CurrentTime);
  flush();
}

void Desk::hold_button(bool down, unsigned int button) {
  XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
  flush();
}

void Desk::click(int x, int y) {
  // The server sends a button event to the window under the pointer, so the move has to come
  // first.
  move_pointer(x, y);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  flush();
}

// Asks the program to close the window, as a title bar's button does. The window is not destroyed
// here: the program may hold the request or refuse it. With an empty event mask, the message goes
// to the client that created the window.
void Desk::request_close(XWindow window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom("WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  flush();
}

void Desk::add_window_state(XWindow window, const std::string& state) {
  change_window_states(window, true, state, {});
}

// A window manager's clients ask it through the root window, as a pager does (source 2).
void Desk::ask_window_manager(XWindow window, const char* message, std::array<long, 4> data) {
  // The event names the window concerned but is sent to the root, where the mask reaches the
  // window manager. This connection listens there too and receives its own copy, which maps_seen()
  // discards.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(message);
  event.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  flush();
}

// One message can carry two states, so a pair such as the horizontal and vertical maximized states
// changes together. Adding a single state sends {1, its atom, 0, 2}.
void Desk::change_window_states(XWindow window, bool add, const std::string& first,
                                const std::string& second) {
  constexpr long kRemove = 0;
  constexpr long kAdd = 1;
  constexpr long kFromPager = 2;
  ask_window_manager(window, "_NET_WM_STATE",
                     {add ? kAdd : kRemove, static_cast<long>(atom(first.c_str())),
                      second.empty() ? 0 : static_cast<long>(atom(second.c_str())), kFromPager});
}

void Desk::iconify(XWindow window) {
  ask_window_manager(window, "WM_CHANGE_STATE", {IconicState, 0, 0, 0});
}

void Desk::activate(XWindow window) {
  constexpr long kFromPager = 2;
  ask_window_manager(window, "_NET_ACTIVE_WINDOW", {kFromPager, CurrentTime, 0, 0});
}

void Desk::switch_desktop(int desktop) {
  ask_window_manager(DefaultRootWindow(display_), "_NET_CURRENT_DESKTOP",
                     {desktop, CurrentTime, 0, 0});
}

int Desk::current_desktop() {
  const auto desktop =
      cardinal_property(display_, DefaultRootWindow(display_), atom("_NET_CURRENT_DESKTOP"));
  // -1 means that the root carries no such property, as when no window manager has set it.
  return desktop ? static_cast<int>(*desktop) : -1;
}

// The first item of WM_STATE is the state. A window without the property, such as one that no
// window manager holds, is not iconic.
bool Desk::iconic(XWindow window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom wm_state = atom("WM_STATE");
  bool iconic = false;
  if (XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && format == 32 && count >= 1) {
    iconic = *reinterpret_cast<unsigned long*>(data) == IconicState;
  }
  if (data != nullptr) XFree(data);
  return iconic;
}

WindowGeometry Desk::screen() {
  if (display_ == nullptr) return {};
  return {0, 0, DisplayWidth(display_, DefaultScreen(display_)),
          DisplayHeight(display_, DefaultScreen(display_))};
}

// Reads the root, so the image shows whatever is visible there, including windows that overlap the
// area.
QImage Desk::grab(const WindowGeometry& area) {
  if (display_ == nullptr) return {};
  // A window larger than the screen is cut at the screen's edges.
  const WindowGeometry whole = screen();
  const int x = std::max(area.x, 0);
  const int y = std::max(area.y, 0);
  // The server refuses an area reaching past the root, hence the clipping. On a 1280x800 screen,
  // {-10, 20, 100, 50} becomes x 0, y 20, width 90, height 50, so the image's first pixel is the
  // screen's (0, 20) and not the area's own corner.
  const int width = std::min(area.x + area.width, whole.width) - x;
  const int height = std::min(area.y + area.height, whole.height) - y;
  if (width <= 0 || height <= 0) return {};
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage copy(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row) {
    auto* line = reinterpret_cast<QRgb*>(copy.scanLine(row));
    for (int column = 0; column < width; ++column) {
      // Keeps the 24 colour bits and makes the pixel opaque. This relies on the display's pixels
      // being laid out as 0xRRGGBB.
      line[column] = static_cast<QRgb>(XGetPixel(image, column, row) & 0xffffff) | 0xff000000u;
    }
  }
  XDestroyImage(image);
  return copy;
}

std::uint32_t Desk::pixel(int x, int y) {
  const QImage point = grab({x, y, 1, 1});
  // A point off the screen gives 0, the same as a black pixel.
  return point.isNull() ? 0 : point.pixel(0, 0) & 0xffffffu;
}

// Covers the area with a plain window, removes it and grabs what is there right after, before
// waiting for any program to repaint. The cover lies outside the clipping in grab(), so the image
// can be smaller than the area.
QImage Desk::uncover(const WindowGeometry& area, std::uint32_t cover) {
  if (display_ == nullptr || area.width <= 0 || area.height <= 0) return {};
  XSetWindowAttributes attributes{};
  // Keeps the window manager from framing, moving or delaying the cover.
  attributes.override_redirect = True;
  attributes.background_pixel = cover;  // the test display's TrueColor visual: 0xRRGGBB
  const Window window = XCreateWindow(
      display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
      static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWOverrideRedirect | CWBackPixel, &attributes);
  // The server paints a window's background as the window is mapped, and the background of
  // what it uncovers as it goes, both before the next request.
  XMapRaised(display_, window);
  flush();
  XDestroyWindow(display_, window);
  flush();
  return grab(area);
}

}  // namespace quorin::desktop_testing
