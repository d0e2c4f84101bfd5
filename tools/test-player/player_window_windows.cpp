/*
 * Registers a window class, makes hidden popups of it and blocks in a message loop until a chosen
 * one is closed or destroyed. window_proc notes the window and the way it ended in two file-level
 * variables, then posts a quit that wakes wait_for_close to read them. Windows deliver messages to
 * the thread that made them, so make and wait_for_close must run on the same thread.
 */
#include <windows.h>

#include <string>

#include "player_window.h"

namespace quorin::test_player {
namespace {

constexpr wchar_t kClassName[] = L"QuorinStandInPlayer";

// The window that was last asked to close or destroyed, and how; the message loop stops on it.
HWND ended_window = nullptr;
WindowEnd ended_how = WindowEnd::closed;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE || message == WM_DESTROY) {
    ended_window = window;
    ended_how = message == WM_CLOSE ? WindowEnd::closed : WindowEnd::destroyed;
    PostQuitMessage(0);
    // Returning here keeps WM_CLOSE from DefWindowProcW, which would destroy the window; after
    // `closed` the window still exists.
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::string last_error_text(const char* what) {
  return std::string(what) + " (os error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

struct PlayerWindows::State {
  HINSTANCE instance = nullptr;
};

PlayerWindows::PlayerWindows(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defaulted here because unique_ptr needs the complete State to delete it.
PlayerWindows::~PlayerWindows() = default;

std::unique_ptr<PlayerWindows> PlayerWindows::open(std::string& error) {
  auto state = std::make_unique<State>();
  state->instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = state->instance;
  // DefWindowProcW erases the background with this class brush, so no paint code is needed.
  window_class.hbrBackground = CreateSolidBrush(RGB(0xff, 0x00, 0xff));
  window_class.lpszClassName = kClassName;
  // A class name registers once per module, so a second open in the same process fails here.
  if (RegisterClassExW(&window_class) == 0) {
    error = last_error_text("the window class could not be registered");
    return nullptr;
  }
  return std::unique_ptr<PlayerWindows>(new PlayerWindows(std::move(state)));
}

std::optional<std::uint64_t> PlayerWindows::make(const WindowPlace& place, std::int64_t owner,
                                                 std::string& error) {
  // WS_POPUP without WS_VISIBLE: hidden; the given parent of a popup becomes its owner.
  HWND window = CreateWindowExW(0, kClassName, L"quorin-player", WS_POPUP, place.x, place.y,
                                static_cast<int>(place.width), static_cast<int>(place.height),
                                reinterpret_cast<HWND>(static_cast<std::intptr_t>(owner)), nullptr,
                                state_->instance, nullptr);
  if (window == nullptr) {
    error = last_error_text("the window could not be made");
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

WindowEnd PlayerWindows::wait_for_close(std::uint64_t window) {
  const HWND ours = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
  MSG message{};
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) return WindowEnd::destroyed;
    // Zero means a quit, from whichever window ended. If B is closed while A is awaited,
    // ended_window is B, so it is cleared and the wait for A goes on.
    if (got == 0) {
      if (ended_window == ours) return ended_how;
      ended_window = nullptr;  // another of ours (the decoy)
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace quorin::test_player
