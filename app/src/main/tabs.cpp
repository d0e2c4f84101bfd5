/*
 * Switches between the Games tab and the website tab and keeps the web views and the player's
 * window in step. set_tab stores the choice under tab_mutex, and apply_tab carries it out on the
 * main thread. The room's state has its own copies of the tab, the modal flag and the main
 * window's position; they are changed under the room's lock, and an attached player is then placed
 * anew.
 */
#include "main/tabs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "framework/services.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "main/page_events.h"
#include "room/player_window.h"
#include "website/quorin_tab.h"

namespace quorin::app {
namespace {

bool current_tab(App& state) {
  std::lock_guard lock(state.tab_mutex);
  return state.tab;
}

// Steps of a tab switch after the flag is stored: the views, the room, the event. Main thread.
void apply_tab(const framework::AppHandle& app, App& state, bool games) {
  show_website_tab(app, games);
  if (games) {
    // show_website_tab gives the focus to the website's view only, so on the way to Games the
    // shell is focused here.
    if (framework::WebView* shell = app.webview(kShellLabel)) shell->set_focus();
  }
  {
    std::lock_guard lock(state.room->mutex);
    room::RoomState& room = state.room->state;
    room.games_tab = games;
    if (room.attached) room::place_player_window(room);
  }
  if (games) room::raise_ready_player_window(*state.room);
  emit_tab(app, games);
}

}  // namespace

const char* tab_name(bool games) {
  return games ? kGamesTab : kWebsiteTab;
}

// Rounds the scaled bar to whole pixels and never exceeds the window: a product of 60.5 gives 61,
// or 40 in a window 40 high. The range is tested before the cast, because converting a double that
// does not fit the integer is undefined; negative values and not-a-number give 0.
std::uint32_t tab_bar_height(double scale, std::uint32_t height) {
  constexpr auto kMost = std::numeric_limits<std::uint32_t>::max();
  const double bar = std::round(scale * kTabBar);
  std::uint32_t physical = 0;
  if (bar >= static_cast<double>(kMost)) {
    physical = kMost;
  } else if (bar > 0) {  // false for not a number
    physical = static_cast<std::uint32_t>(bar);
  }
  return std::min(physical, height);
}

// The area below the bar: 800 by 600 with a bar of 60 gives {0, 60, 800, 540}. The bar is at most
// the height, so the unsigned subtraction cannot wrap, and the second limit keeps it within the
// signed top coordinate.
framework::PhysicalRect website_bounds(framework::PhysicalSize size, double scale) {
  const std::uint32_t bar = std::min<std::uint32_t>(tab_bar_height(scale, size.height),
                                                    std::numeric_limits<std::int32_t>::max());
  return {0, static_cast<std::int32_t>(bar), size.width, size.height - bar};
}

// The shell fills the whole window and the website's view takes the part below the bar. Until the
// window and both views exist, nothing is laid out.
void layout_tabs(const framework::AppHandle& app) {
  framework::Window* window = app.window(kMainWindowLabel);
  framework::WebView* shell = app.webview(kShellLabel);
  framework::WebView* website = app.webview(website::kQuorinTabLabel);
  if (window == nullptr || shell == nullptr || website == nullptr) return;
  const framework::PhysicalSize size = window->inner_size();
  shell->set_bounds({0, 0, size.width, size.height});
  website->set_bounds(website_bounds(size, window->scale_factor()));
  follow_main_window(app);
}

// The window is queried before the lock is taken, so the room's mutex is held only to store the
// values and place the player.
void follow_main_window(const framework::AppHandle& app) {
  framework::Window* window = app.window(kMainWindowLabel);
  if (window == nullptr) return;
  const framework::PhysicalPosition origin = window->inner_position();
  const bool minimized = window->is_minimized();
  const std::shared_ptr<App> state = app.state<App>();
  const platform::NativeWindow owner = window->native_handle();
  std::lock_guard lock(state->room->mutex);
  room::RoomState& room = state->room->state;
  room.origin = {origin.x, origin.y};
  room.owner = owner;
  room.minimized = minimized;
  if (room.attached) room::place_player_window(room);
}

void set_tab(const framework::AppHandle& app, bool games) {
  const std::shared_ptr<App> state = app.state<App>();
  {
    std::lock_guard lock(state->tab_mutex);
    state->tab = games;
  }
  if (app.on_main_thread()) {
    apply_tab(app, *state, games);
    return;
  }
  // The posted step reads the tab anew instead of capturing `games`: if true and then false are
  // stored before either step runs, both apply false and the later choice stands.
  app.post_to_main_thread([app] {
    const std::shared_ptr<App> now = app.state<App>();
    apply_tab(app, *now, current_tab(*now));
  });
}

void show_website_tab(const framework::AppHandle& app, bool games) {
  const std::shared_ptr<App> state = app.state<App>();
  framework::WebView* website = app.webview(website::kQuorinTabLabel);
  if (website == nullptr) return;
  // While the modal flag is up the view stays hidden on both tabs; set_modal calls this again
  // after lowering it, which brings the view back on the website tab.
  if (games || state->modal.load()) {
    website->hide();
    return;
  }
  website->show();
  website->set_focus();
}

Result<void, std::string> show_tab(const framework::AppHandle& app, std::string_view tab) {
  if (tab == kGamesTab) {
    set_tab(app, true);
  } else if (tab == kWebsiteTab) {
    set_tab(app, false);
  } else {
    return unexpected(std::string(kUnknownTab));
  }
  return {};
}

void set_modal(const framework::AppHandle& app, App& state, bool open) {
  // Stored first, because show_website_tab reads it at the end. The room's lock is released before
  // current_tab takes tab_mutex, so the two are not held together.
  state.modal.exchange(open);
  {
    // The player's window lies above the page: hidden while the dialog is open, or it would
    // cover the dialog on the Games tab.
    std::lock_guard lock(state.room->mutex);
    room::RoomState& room = state.room->state;
    room.modal = open;
    if (room.attached) room::place_player_window(room);
  }
  show_website_tab(app, current_tab(state));
}

void open_in_browser(const framework::AppHandle& app, const QUrl& address) {
  // Other schemes are dropped silently, as are a missing Opener and a failed open. QUrl keeps the
  // scheme in lower case, so HTTPS passes too.
  if (address.scheme() != QLatin1String("https")) return;
  const auto opener = app.service<framework::Opener>();
  if (opener == nullptr) return;
  static_cast<void>(opener->open_url(address.toString(QUrl::FullyEncoded).toStdString()));
}

}  // namespace quorin::app
