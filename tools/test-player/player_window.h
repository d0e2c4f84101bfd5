// The stand-in's window for an embedded run: one hidden top-level window filled with #ff00ff,
// owned by the launcher's window unless the owner is 0. The stand-in never shows, moves or raises
// it: the room does. X11 on Linux (_NET_WM_PID, WM_TRANSIENT_FOR, WM_DELETE_WINDOW, no
// decorations, out of the taskbar and pager), user32 on Windows (a WS_POPUP window owned by the
// --wid window).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorin::test_player {

struct WindowPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class WindowEnd { closed, destroyed };

class PlayerWindows {
 public:
  struct State;

  // Connects to the window system; none, with `error` set, when it cannot.
  static std::unique_ptr<PlayerWindows> open(std::string& error);
  ~PlayerWindows();
  PlayerWindows(const PlayerWindows&) = delete;
  PlayerWindows& operator=(const PlayerWindows&) = delete;

  // Makes one hidden window at `place`, owned by `owner` unless it is 0. Its id (an X window
  // id or an HWND), or none with `error` set.
  std::optional<std::uint64_t> make(const WindowPlace& place, std::int64_t owner,
                                    std::string& error);

  // Waits until the window system asks `window` to close, or destroys it.
  WindowEnd wait_for_close(std::uint64_t window);

 private:
  explicit PlayerWindows(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorin::test_player
