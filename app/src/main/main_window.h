// The window "main" with its two web views: "shell", the application's own page, over the
// whole content area, and "quorin", the service's website, over the page below its tab bar.
#pragma once

#include <QRgb>
#include <QUrl>
#include <string>

#include "framework/app_handle.h"
#include "quorin/platform/result.h"
#include "website/navigation.h"

namespace quorin::app {

inline constexpr double kMainWindowWidth = 1280;
inline constexpr double kMainWindowHeight = 860;
inline constexpr double kMainWindowMinWidth = 640;
inline constexpr double kMainWindowMinHeight = 560;
// The page's own background (ui/games.css, --paper): the window and both web views show it
// until their pages paint, so that the first frame is neither black nor white.
inline constexpr QRgb kPageBackground = 0xfff7f8f3;

// Creates the window, its web views in their fixed order with their handlers, lays them out
// and then shows the window; an error is the framework's. Main thread, once, from the setup hook.
Result<void, std::string> create_main_window(const framework::AppHandle& app);

// What the website tab's rules and sign-out ask of the shell: the sign-out continuation, the
// system browser and the tab switch. Any thread.
website::ShellActions shell_actions(const framework::AppHandle& app);

// The page's own rule: it never leaves the application's assets (their scheme and host both).
bool allow_page_navigation(const QUrl& address);

}  // namespace quorin::app
