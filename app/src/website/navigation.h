// The website tab's rules: where it may go, what its new-window requests do, and the sign-out
// command that sends it to the access gateway's logout. The shell's own actions reach these
// rules as functions, so the website tab never depends on the shell.
#pragma once

#include <QUrl>
#include <functional>
#include <string>

#include "framework/app_handle.h"
#include "quorin/platform/result.h"
#include "website/website.h"

namespace quorin::website {

// What the rules ask of the shell.
struct ShellActions {
  // Starts the sign-out continuation on a thread of its own and returns at once.
  std::function<void()> start_sign_out;
  // Hands an address to the system browser (https only; failures dropped).
  std::function<void(const QUrl&)> open_in_browser;
  // Shows the Games tab (true) or the website tab (false).
  std::function<void(bool games)> set_tab;
};

inline constexpr char kGatewayLogoutPath[] = "/cdn-cgi/access/logout";

// Asked before every main-frame navigation of the website tab: whether `address` may load.
// Notices the access gateway's logout (starts the sign-out) and its sign-in page (a remembered
// person becomes unknown); every address that may not load goes to the system browser.
// Main thread.
bool on_tab_navigation(const ShellActions& shell, Website& website, const QUrl& address);

// A new-window request of the website tab: nothing opens inside the application; the address
// goes to the system browser. Main thread.
void new_window_handler(const ShellActions& shell, const QUrl& address);

// The body of the command `sign_out`: sends the website tab to the gateway's logout address and
// shows it (`set_tab`, false for the website tab); the navigation rule then starts the
// sign-out. Nothing, "The Quorin tab is closed." or the web view's refusal. Main thread.
Result<void, std::string> sign_out(const framework::AppHandle& app, const Website& website,
                                   const std::function<void(bool games)>& set_tab);

}  // namespace quorin::website
