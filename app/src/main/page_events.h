// The five events the page hears. Each goes to the web view "shell" only, and a failure to send
// one is dropped: the sender carries on. "room" is sent by room::emit_room and "app-update" by
// the update status's sink (updates::app_update_sink). Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "framework/app_handle.h"

namespace quorin::app {

inline constexpr char kShellLabel[] = "shell";

inline constexpr char kTabEvent[] = "tab";
inline constexpr char kRoomEvent[] = "room";
inline constexpr char kStatusEvent[] = "status";
inline constexpr char kAppUpdateEvent[] = "app-update";
inline constexpr char kCheckAppUpdateEvent[] = "check-app-update";

// "status" (null): the page should read games_status again.
inline void emit_status(const framework::AppHandle& app) {
  static_cast<void>(app.emit_to(kShellLabel, kStatusEvent, nullptr));
}

// "check-app-update" (null): the menu asks the page to run an update check.
inline void emit_check_app_update(const framework::AppHandle& app) {
  static_cast<void>(app.emit_to(kShellLabel, kCheckAppUpdateEvent, nullptr));
}

// "tab" ({"tab": "games"} or {"tab": "quorin"}): sent by set_tab on every call.
inline void emit_tab(const framework::AppHandle& app, bool games) {
  static_cast<void>(app.emit_to(kShellLabel, kTabEvent, {{"tab", games ? "games" : "quorin"}}));
}

}  // namespace quorin::app
