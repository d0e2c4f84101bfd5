#include "x11_desk.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "png_file.h"

namespace quorin::app::desktop_testing {
namespace {

using namespace std::chrono_literals;

// Errors of our own connection (a window that went away while asked about) are answers.
int ignore_x_error(::Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

PrivateDisplay::PrivateDisplay() {
  int ready[2];
  if (::pipe(ready) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  if (pid_ < 0) {
    ::close(ready[0]);
    return;
  }
  std::string number;
  pollfd watched{ready[0], POLLIN, 0};
  while (::poll(&watched, 1, 20000) > 0) {
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1 || byte == '\n') break;
    number += byte;
  }
  ::close(ready[0]);
  if (!number.empty()) name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

Desk::Desk(const std::string& display) {
  XSetErrorHandler(ignore_x_error);
  display_ = XOpenDisplay(display.c_str());
}

Desk::~Desk() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long Desk::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

void Desk::flush() {
  XSync(display_, False);
}

std::vector<XWindow> Desk::top_levels_of(std::int64_t pid, bool override_redirect) {
  std::vector<XWindow> found;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
    return found;
  }
  const ::Atom pid_atom = atom("_NET_WM_PID");
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
    if ((attributes.override_redirect != 0) != override_redirect) continue;
    ::Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32 && items == 1 &&
          static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        found.push_back(children[i]);
      }
      XFree(data);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::vector<XWindow> Desk::windows_of(std::int64_t pid) {
  return top_levels_of(pid, false);
}

std::vector<XWindow> Desk::popups_of(std::int64_t pid) {
  std::vector<XWindow> shown;
  for (XWindow window : top_levels_of(pid, true)) {
    if (mapped(window)) shown.push_back(window);
  }
  return shown;
}

XWindow Desk::focused() {
  ::Window window = 0;
  int revert = 0;
  XGetInputFocus(display_, &window, &revert);
  return window == PointerRoot || window == DefaultRootWindow(display_) ? 0 : window;
}

XWindow Desk::mapped_window_titled(const std::string& wanted) {
  XWindow found = 0;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
    return 0;
  }
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    if (mapped(children[i]) && title(children[i]) == wanted) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::string Desk::title(XWindow window) {
  char* name = nullptr;
  if (XFetchName(display_, window, &name) == 0 || name == nullptr) return {};
  std::string text(name);
  XFree(name);
  return text;
}

bool Desk::mapped(XWindow window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

bool Desk::exists(XWindow window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) != 0;
}

std::optional<WindowGeometry> Desk::geometry(XWindow window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return WindowGeometry{x, y, attributes.width, attributes.height};
}

void Desk::focus(XWindow window) {
  XRaiseWindow(display_, window);
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  flush();
}

void Desk::keys(const std::vector<std::string>& chord) {
  std::vector<KeyCode> codes;
  for (const std::string& name : chord) {
    codes.push_back(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
  }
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

void Desk::tap(const std::vector<std::string>& sequence) {
  for (const std::string& key : sequence) keys({key});
}

void Desk::click(int x, int y) {
  move_pointer(x, y);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  flush();
}

void Desk::move_pointer(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  flush();
}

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

std::vector<std::uint32_t> Desk::pixels(const WindowGeometry& area) {
  if (area.width <= 0 || area.height <= 0) return {};
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), area.x, area.y,
                            static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<std::uint32_t> colours;
  colours.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      colours.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return colours;
}

WindowGeometry Desk::screen() {
  XWindowAttributes root{};
  XGetWindowAttributes(display_, DefaultRootWindow(display_), &root);
  return {0, 0, root.width, root.height};
}

bool Desk::screenshot(const std::filesystem::path& path) {
  const WindowGeometry whole = screen();
  const std::vector<std::uint32_t> colours = pixels(whole);
  return !colours.empty() && write_png(path, whole.width, whole.height, colours);
}

std::uint32_t Desk::pixel(int x, int y) {
  const std::vector<std::uint32_t> colour = pixels({x, y, 1, 1});
  return colour.empty() ? 0 : colour.front();
}

}  // namespace quorin::app::desktop_testing
