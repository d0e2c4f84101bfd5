/*
 * A menu choice arrives as an item id, which on_menu_event looks up in kActions to find the
 * function to run. The ids in app_menu() and in that table must therefore agree, as nothing else
 * ties them together. The actions work on the website view, switch tabs, send the page an event or
 * start a thread, and they find views by label at each call.
 */
#include "main/app_menu.h"

#include <nlohmann/json.hpp>

#include "framework/webview.h"
#include "main/app_state.h"
#include "main/play.h"
#include "main/shutdown.h"
#include "main/tabs.h"

namespace quorin::app {
namespace {

using framework::MenuItem;
using framework::MenuSeparator;

constexpr char kWebsiteView[] = "quorin";
constexpr char kShellView[] = "shell";

// The tab is switched even when the website view is gone; only the navigation is then left out.
void go_home(const framework::AppHandle& app) {
  if (framework::WebView* website = app.webview(kWebsiteView)) {
    (void)website->navigate(app.state<App>()->website->site);
  }
  set_tab(app, false);
}

void reload_website(const framework::AppHandle& app) {
  if (framework::WebView* website = app.webview(kWebsiteView)) website->reload_page();
}

void ask_for_update_check(const framework::AppHandle& app) {
  // The page opens its update dialog and runs the check.
  (void)app.emit_to(kShellView, "check-app-update", nullptr);
}

void play(const framework::AppHandle& app) {
  set_tab(app, true);
  // A refusal reaches the page as the room's outcome.
  start_play(app);
}

struct MenuAction {
  const char* id;
  void (*run)(const framework::AppHandle& app);
};

// An item added to app_menu() without a row here would show but do nothing. The entries are plain
// function pointers, so a lambda used here cannot capture anything.
const MenuAction kActions[] = {
    {"home", go_home},
    {"reload", reload_website},
    {"updates", ask_for_update_check},
    {"quit", quit_thread},
    {"games", [](const framework::AppHandle& app) { set_tab(app, true); }},
    {"play", play},
    {"leave", room_close_thread},
};

}  // namespace

framework::Menu app_menu() {
  // Literal titles: the first is "Quorin" whatever the configured product name.
  return framework::Menu{{
      {"Quorin",
       {MenuItem{"home", "Home"}, MenuItem{"reload", "Reload"}, MenuSeparator{},
        MenuItem{"updates", "Check for updates\xE2\x80\xA6"}, MenuSeparator{},
        MenuItem{"quit", "Quit"}}},
      {"Games",
       {MenuItem{"games", "Games"}, MenuItem{"play", "Play Room"},
        MenuItem{"leave", "Leave the room"}}},
  }};
}

Result<void, std::string> build_app_menu(const framework::AppHandle& app) {
  // A failure returns from here, before the handler is registered.
  auto previous = QUORIN_TRY(app.set_menu(app_menu()));
  previous.reset();
  app.on_menu_event(on_menu_event);
  return {};
}

void on_menu_event(const framework::AppHandle& app, const std::string& id) {
  for (const MenuAction& action : kActions) {
    // The left side is a std::string, so this compares the text and not the pointers.
    if (id == action.id) {
      action.run(app);
      return;
    }
  }
}

}  // namespace quorin::app
