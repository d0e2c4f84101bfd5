// user32 form. Every call that acts is asynchronous (SetWindowPos with SWP_ASYNCWINDOWPOS,
// ShowWindowAsync, PostMessageW), so a hung player never blocks the caller.
#include "quorin/platform/native_window.h"

#include <windows.h>

namespace quorin::platform {
namespace {

HWND hwnd_of(NativeWindow window) {
  return reinterpret_cast<HWND>(window);
}

NativeWindow native_of(HWND window) {
  return reinterpret_cast<NativeWindow>(window);
}

struct PlayerWindowSearch {
  HWND owner = nullptr;
  DWORD pid = 0;
  HWND found = nullptr;
};

BOOL CALLBACK enum_player_window_proc(HWND window, LPARAM search_address) {
  auto& search = *reinterpret_cast<PlayerWindowSearch*>(search_address);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search.pid) return TRUE;
  if (GetWindow(window, GW_OWNER) != search.owner) return TRUE;
  search.found = window;
  return FALSE;
}

}  // namespace

std::optional<NativeWindow> find_owned_window(NativeWindow owner, std::uint32_t pid) {
  PlayerWindowSearch search;
  search.owner = hwnd_of(owner);
  search.pid = pid;
  // Topmost first; the callback's FALSE makes EnumWindows report a failure, which is no error.
  EnumWindows(enum_player_window_proc, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return std::nullopt;
  return native_of(search.found);
}

std::optional<WindowRect> window_rect(NativeWindow window) {
  RECT rect{};
  if (GetWindowRect(hwnd_of(window), &rect) == 0) return std::nullopt;
  return WindowRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

void move_window(NativeWindow window, const WindowRect& rect) {
  SetWindowPos(hwnd_of(window), nullptr, rect.x, rect.y, rect.width, rect.height,
               SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER);
}

bool window_visible(NativeWindow window) {
  return IsWindowVisible(hwnd_of(window)) != 0;
}

ShowOutcome show_window(NativeWindow window, const WindowRect&) {
  // The system shows a window where it was placed: nothing is left to the caller.
  ShowWindowAsync(hwnd_of(window), SW_SHOWNA);
  return ShowOutcome::shown;
}

void hide_window(NativeWindow window) {
  ShowWindowAsync(hwnd_of(window), SW_HIDE);
}

bool window_of_process(NativeWindow window, std::uint32_t pid) {
  if (IsWindow(hwnd_of(window)) == 0) return false;
  DWORD window_process = 0;
  if (GetWindowThreadProcessId(hwnd_of(window), &window_process) == 0) return false;
  return window_process == pid;
}

void post_close(NativeWindow window) {
  PostMessageW(hwnd_of(window), WM_CLOSE, 0, 0);
}

void bring_to_foreground(NativeWindow window) {
  SetForegroundWindow(hwnd_of(window));
}

void use_display_for_testing(const std::string&) {}

}  // namespace quorin::platform
