// The window tests' own side of the desk: windows they make and facts they read back through a
// connection of their own (X11), or from a thread of their own that pumps messages (Windows, so
// that an owned window of another process never waits on the test's owner window).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/environment.h"
#include "quorin/platform/native_window.h"

#if defined(_WIN32)
#include <future>
#include <thread>

#include "windows_child.h"
#else
struct _XDisplay;  // Xlib's Display
#endif

namespace quorin::platform {

// Failures show a rectangle as "x,y WxH".
inline void PrintTo(const WindowRect& rect, std::ostream* out) {
  *out << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
}

}  // namespace quorin::platform

namespace quorin::platform::testing {

// True once `condition` holds, asked every 10 ms for at most `limit`: window calls are posted,
// so their effect is polled for.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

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
  // As another program would: moved and focused behind the layer's back.
  void move(NativeWindow window, const WindowRect& rect) {
    SetWindowPos(reinterpret_cast<HWND>(window), nullptr, rect.x, rect.y, rect.width, rect.height,
                 SWP_NOACTIVATE | SWP_NOZORDER);
  }
  void focus(NativeWindow window) { SetForegroundWindow(reinterpret_cast<HWND>(window)); }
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
std::filesystem::path stand_in_player();

// DISPLAY and XAUTHORITY, as the player's environment carries them.
std::vector<EnvironmentVariable> window_environment();

// Everything of X11 stays in window_desk_x11.cpp: its macros (None, Status, Bool) clash with
// the names of the code under test.
class Desk {
 public:
  // On `display` (":N"), or the one DISPLAY names.
  explicit Desk(const std::string& display = {});
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  NativeWindow make_owner();
  // Above the largest process id Linux hands out, so no real process owns these.
  std::uint32_t pid_for_made_windows() const { return 4194305; }
  NativeWindow make_window(std::uint32_t pid, NativeWindow owner);
  bool has_frames() const { return true; }
  // A frame without a process id, as a window manager makes, around a client window.
  NativeWindow make_framed_window(std::uint32_t pid, NativeWindow owner);
  void raise(NativeWindow window);
  void destroy(NativeWindow window);
  // As another program would: moved and focused behind the layer's back (a window that is not
  // mapped is mapped first, so that it can take the focus).
  void move(NativeWindow window, const WindowRect& rect);
  void focus(NativeWindow window);
  // The outer rectangle, as GetWindowRect gives it: the window manager's frame around the
  // window when there is one, borders included.
  std::optional<WindowRect> rect(NativeWindow window) const;
  // The window's own inside on the screen, without frame or border.
  std::optional<WindowRect> inside(NativeWindow window) const;
  // WM_NORMAL_HINTS' win_gravity (X11's numbers: 1 north-west ... 9 south-east, 10 static).
  void set_gravity(NativeWindow window, int gravity);
  // Asks a window manager for no frame (_MOTIF_WM_HINTS), as the player does.
  void undecorate(NativeWindow window);
  // Takes that request back: a window manager decorates the window at its next map.
  void decorate(NativeWindow window);
  // Puts the window, not mapped yet, beyond any window manager's reach, as a menu is.
  void set_override_redirect(NativeWindow window);
  // The root as a window manager that was killed leaves it: _NET_SUPPORTED naming
  // _NET_REQUEST_FRAME_EXTENTS, and _NET_SUPPORTING_WM_CHECK naming a window that is gone.
  void leave_ended_window_manager();
  bool shown(NativeWindow window) const;
  NativeWindow foreground() const;
  // WM_TRANSIENT_FOR; 0 without one.
  NativeWindow owner_of(NativeWindow window) const;
  bool system_window(NativeWindow) const { return false; }
  // Errors that reached the handler in place before the layer's, from any connection.
  bool can_count_errors() const { return true; }
  int foreign_errors() const;
  // An error on this connection, which is not the layer's.
  void cause_error();

 private:
  NativeWindow plain(NativeWindow parent);
  NativeWindow player_like(NativeWindow parent, std::uint32_t pid, NativeWindow owner);

  ::_XDisplay* display_;
  NativeWindow root_ = 0;
  unsigned long net_wm_pid_ = 0;
  std::vector<NativeWindow> made_;
};

// A window manager of the test's own that puts every window it is asked to map at `place`, by
// a policy of its own whatever the window's hints say, and lets every other request through as
// asked. It frames nothing. Serves on a thread of its own until it goes.
class PlacingWindowManager {
 public:
  PlacingWindowManager(const std::string& display, const WindowRect& place);
  ~PlacingWindowManager();
  PlacingWindowManager(const PlacingWindowManager&) = delete;
  PlacingWindowManager& operator=(const PlacingWindowManager&) = delete;

  // Whether it took the display's window management.
  bool running() const { return running_; }
  // The maps it has placed so far.
  int maps_placed() const { return maps_placed_.load(); }
  // From now on the maps it is asked for wait until release_maps(), as under a window manager
  // that takes its time.
  void hold_maps() { hold_ = true; }
  void release_maps() { hold_ = false; }
  // The maps waiting now.
  int maps_held() const { return maps_held_.load(); }

 private:
  void serve();
  void place_and_map(unsigned long window);

  ::_XDisplay* display_;
  WindowRect place_;
  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hold_{false};
  std::atomic<int> maps_placed_{0};
  std::atomic<int> maps_held_{0};
  std::thread thread_;
};

#endif

}  // namespace quorin::platform::testing
