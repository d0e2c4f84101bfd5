// The two tabs of the main window. The page "shell" covers the whole content area; the website
// "quorin" lies over it from the bottom of the page's tab bar down and is shown only on the
// website tab while no dialog of the page is open. Switching tabs also tells the room, whose
// player window is shown only on the Games tab.
#pragma once

#include <QUrl>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "framework/geometry.h"
#include "main/app_state.h"
#include "quorin/platform/result.h"

namespace quorin::app {

// The page's tab bar, in logical pixels.
inline constexpr double kTabBar = 44.0;

inline constexpr char kMainWindowLabel[] = "main";
inline constexpr char kGamesTab[] = "games";
inline constexpr char kWebsiteTab[] = "quorin";
inline constexpr char kUnknownTab[] = "Unknown tab.";

// "games" or "quorin".
const char* tab_name(bool games);

// The tab bar in physical pixels at `scale`, at most `height`: rounded half away from zero and
// saturated to 32 bits (not a number, zero or below gives 0) before the limit.
std::uint32_t tab_bar_height(double scale, std::uint32_t height);

// Where the website lies in a content area of `size` at `scale`: (0, B, W, H - B).
framework::PhysicalRect website_bounds(framework::PhysicalSize size, double scale);

// Lays both web views out over the content area, then follow_main_window. Does nothing without
// the window or either view. Main thread.
void layout_tabs(const framework::AppHandle& app);

// Tells the room where the content area is on the screen, the window's native handle and
// whether it is minimized, and places an attached player window. Main thread.
void follow_main_window(const framework::AppHandle& app);

// Makes `games` the current tab (true: Games, false: the website) and sends "tab", also when
// the tab did not change. Any thread: off the main thread the web-view steps are posted, and
// they apply the tab current when they run, so a late one never undoes a later switch.
void set_tab(const framework::AppHandle& app, bool games);

// Hides the website for the Games tab or while the page's dialog is open; otherwise shows and
// focuses it. Main thread.
void show_website_tab(const framework::AppHandle& app, bool games);

// The command bodies. show_tab: "games" or "quorin" exactly, else "Unknown tab." and nothing
// changes. set_modal: the dialog flag, the player's window (hidden while the dialog is open),
// then the website's visibility. Main thread.
Result<void, std::string> show_tab(const framework::AppHandle& app, std::string_view tab);
void set_modal(const framework::AppHandle& app, App& state, bool open);

// Hands an https address to the system browser; any other scheme opens nowhere. Errors are
// dropped. Any thread.
void open_in_browser(const framework::AppHandle& app, const QUrl& address);

}  // namespace quorin::app
