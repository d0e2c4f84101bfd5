// Top-level windows of other processes: finding a player's window, laying it over a place on the
// screen, showing, hiding, closing and raising it.
//
// No call waits for the window's program: moves, shows, hides and closes are posted, and reads
// ask the window system only. On Linux one step waits a little for a running window manager,
// never for the window's program: the first call on a window that no manager holds yet asks
// for the frame it will get, once per window and window manager, for at most 100 ms (the room
// makes that call, a rectangle read, on its watcher's thread when it finds the window). Any
// thread; the calls are serialised inside the layer. On Linux the layer keeps an X11 connection
// of its own, opened at the first call (after the GUI toolkit has started, so that the error
// handler it replaces is the toolkit's); errors of that connection, a vanished window above all,
// never end the process. Without a display nothing is found and nothing is done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorin::platform {

// A top-level window: an HWND on Windows, an X11 window id on Linux; 0 is none.
using NativeWindow = std::uintptr_t;

// In screen pixels.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// The first top-level window, topmost first, of process `pid` whose owner is `owner` (0: a
// window without an owner). On Linux the owner is WM_TRANSIENT_FOR and the process _NET_WM_PID,
// looked for one level inside a window manager's frame too.
std::optional<NativeWindow> find_owned_window(NativeWindow owner, std::uint32_t pid);

// The window's outer rectangle on the screen, a window manager's frame included (on Linux, a
// hidden window's: the frame it will get, where its gravity will put it; no frame for an
// override-redirect window, nor once the manager has ended); none when it cannot be read.
std::optional<WindowRect> window_rect(NativeWindow window);

// Moves and sizes the window's outer rectangle without activating it or changing its stacking;
// posted.
void move_window(NativeWindow window, const WindowRect& rect);

// Whether the window is shown (mapped); false when it cannot be read.
bool window_visible(NativeWindow window);

// What a show leaves to its caller.
enum class ShowOutcome {
  shown,        // shown at its place (on Windows: the show is posted)
  map_pending,  // a window manager maps it when it gets to it, and may put it elsewhere then:
                // once window_visible, compare its rectangle and move it again
};

// Shows the window without activating it, raised, at `place`, the outer rectangle it was last
// given; posted. On Linux its WM_NORMAL_HINTS name that place as given by its program, which a
// window manager keeps, and one that has mapped it elsewhere all the same by the time the show
// returns has it moved back.
ShowOutcome show_window(NativeWindow window, const WindowRect& place);

// Hides the window; posted.
void hide_window(NativeWindow window);

// Whether the window still exists and belongs to process `pid`. Window ids are reused, so every
// caller that acts on a remembered window asks this first.
bool window_of_process(NativeWindow window, std::uint32_t pid);

// Asks the window's program to close it (WM_CLOSE, WM_DELETE_WINDOW); posted.
void post_close(NativeWindow window);

// Brings the window to the foreground with the keyboard focus, as far as the system allows.
void bring_to_foreground(NativeWindow window);

// Test seam: from the next call on, the layer's connection is to X display `name` (":N"; empty:
// the one DISPLAY names), the one open now closed first. Nothing on Windows.
void use_display_for_testing(const std::string& name);

}  // namespace quorin::platform
