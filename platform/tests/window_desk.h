// The window tests' own side of the desk: windows they make and facts they read back through a
// connection of their own (X11), or from a thread of their own that pumps messages (Windows, so
// that an owned window of another process never waits on the test's owner window).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorin/platform/environment.h"
#include "quorin/platform/native_window.h"

#if defined(_WIN32)
#include <future>
#include <thread>

#include "windows_child.h"
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdlib>
#endif

namespace quorin::platform::testing {

#if defined(_WIN32)

inline std::vector<EnvironmentVariable> window_environment() {
  return system_environment();
}

class Desk {
 public:
  Desk() {
    std::promise<DWORD> ready;
    thread_ = std::thread([this, &ready] {
      MSG message{};
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // makes the thread's queue
      ready.set_value(GetCurrentThreadId());
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == WM_APP) {
          auto* work = reinterpret_cast<std::function<void()>*>(message.lParam);
          (*work)();
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    });
    thread_id_ = ready.get_future().get();
    on_desk([] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof(window_class);
      window_class.lpfnWndProc = DefWindowProcW;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"QuorinTestDesk";
      RegisterClassExW(&window_class);  // a second desk finds it registered
    });
  }
  ~Desk() {
    on_desk([this] {
      for (HWND window : made_) DestroyWindow(window);
    });
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  NativeWindow make_owner() { return make(nullptr); }
  std::uint32_t pid_for_made_windows() const { return GetCurrentProcessId(); }
  NativeWindow make_window(std::uint32_t, NativeWindow owner) {
    return make(reinterpret_cast<HWND>(owner));
  }
  bool has_frames() const { return false; }
  NativeWindow make_framed_window(std::uint32_t, NativeWindow) { return 0; }
  void raise(NativeWindow window) {
    on_desk([window] {
      SetWindowPos(reinterpret_cast<HWND>(window), HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
  }
  void destroy(NativeWindow window) {
    on_desk([window] { DestroyWindow(reinterpret_cast<HWND>(window)); });
  }
  std::optional<WindowRect> rect(NativeWindow window) const {
    RECT rect{};
    if (GetWindowRect(reinterpret_cast<HWND>(window), &rect) == 0) return std::nullopt;
    return WindowRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  }
  bool shown(NativeWindow window) const {
    return IsWindowVisible(reinterpret_cast<HWND>(window)) != 0;
  }
  NativeWindow foreground() const { return reinterpret_cast<NativeWindow>(GetForegroundWindow()); }
  // A window the system makes for a process by itself (the input method's).
  bool system_window(NativeWindow window) const {
    wchar_t name[16] = {};
    GetClassNameW(reinterpret_cast<HWND>(window), name, 16);
    return std::wstring(name) == L"IME";
  }
  // Window calls on Windows have no process-wide error handler to chain.
  bool can_count_errors() const { return false; }
  int foreign_errors() const { return 0; }
  void cause_error() {}

 private:
  template <class Work>
  void on_desk(Work work) {
    std::promise<void> done;
    std::function<void()> task = [&] {
      work();
      done.set_value();
    };
    PostThreadMessageW(thread_id_, WM_APP, 0, reinterpret_cast<LPARAM>(&task));
    done.get_future().get();
  }

  NativeWindow make(HWND owner) {
    HWND window = nullptr;
    on_desk([&] {
      window = CreateWindowExW(0, L"QuorinTestDesk", L"desk", WS_POPUP, 0, 0, 200, 100, owner,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
      made_.push_back(window);
    });
    return reinterpret_cast<NativeWindow>(window);
  }

  std::thread thread_;
  DWORD thread_id_ = 0;
  std::vector<HWND> made_;  // used on the desk's thread
};

#else

// player/quorin-player beside the application's executable in the build tree.
inline std::filesystem::path stand_in_player() {
  return std::filesystem::path(QUORIN_BINARY_DIR) / "app" / "player" / "quorin-player";
}

inline std::vector<EnvironmentVariable> window_environment() {
  std::vector<EnvironmentVariable> environment;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name)) environment.push_back({name, value});
  }
  return environment;
}

// Errors that reached the process's handler from before the layer's: counted for every
// connection, so a test sees whether the layer chains to it.
inline std::atomic<int> replaced_handler_errors{0};

inline int count_error(Display*, XErrorEvent*) {
  ++replaced_handler_errors;
  return 0;
}

// Stands for the toolkit's handler, in place before the layer opens its connection.
inline const bool toolkit_handler_installed = [] {
  XInitThreads();
  XSetErrorHandler(count_error);
  return true;
}();

class Desk {
 public:
  Desk() : display_(XOpenDisplay(nullptr)) {
    static_cast<void>(toolkit_handler_installed);
    replaced_handler_errors = 0;
    if (display_ == nullptr) return;
    root_ = XDefaultRootWindow(display_);
    net_wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
  }
  ~Desk() {
    if (display_ == nullptr) return;
    for (Window window : made_) XDestroyWindow(display_, window);
    XCloseDisplay(display_);
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  NativeWindow make_owner() { return plain(root_); }
  // Above the largest process id Linux hands out, so no real process owns these.
  std::uint32_t pid_for_made_windows() const { return 4194305; }
  NativeWindow make_window(std::uint32_t pid, NativeWindow owner) {
    return player_like(root_, pid, owner);
  }
  bool has_frames() const { return true; }
  // A frame without a process id, as a window manager makes, around a client window.
  NativeWindow make_framed_window(std::uint32_t pid, NativeWindow owner) {
    return player_like(plain(root_), pid, owner);
  }
  void raise(NativeWindow window) {
    XRaiseWindow(display_, window);
    XSync(display_, False);
  }
  void destroy(NativeWindow window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
    std::erase(made_, window);
  }
  std::optional<WindowRect> rect(NativeWindow window) const {
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth) == 0) {
      return std::nullopt;
    }
    XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
    return WindowRect{x, y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  }
  bool shown(NativeWindow window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 &&
           attributes.map_state != IsUnmapped;
  }
  NativeWindow foreground() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }
  bool system_window(NativeWindow) const { return false; }
  bool can_count_errors() const { return true; }
  int foreign_errors() const { return replaced_handler_errors.load(); }
  // An error on this connection, which is not the layer's.
  void cause_error() {
    const Window gone = plain(root_);
    destroy(gone);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, gone, &attributes);
    XSync(display_, False);
  }

 private:
  Window plain(Window parent) {
    const Window window = XCreateSimpleWindow(display_, parent, 0, 0, 200, 100, 0, 0, 0);
    made_.push_back(window);
    XSync(display_, False);
    return window;
  }
  Window player_like(Window parent, std::uint32_t pid, NativeWindow owner) {
    const Window window = plain(parent);
    const unsigned long value = pid;
    XChangeProperty(display_, window, net_wm_pid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    if (owner != 0) XSetTransientForHint(display_, window, owner);
    XSync(display_, False);
    return window;
  }

  Display* display_;
  Window root_ = None;
  Atom net_wm_pid_ = None;
  std::vector<Window> made_;
};

#endif

}  // namespace quorin::platform::testing
