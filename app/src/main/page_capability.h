// The page's permissions and its one capability: the fourteen commands of the application and
// the framework's listen and unlisten, for the web view "shell" showing local content only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "framework/access_control.h"

namespace quorin::app {

inline constexpr char kAppManifestKey[] = "__app-acl__";
inline constexpr char kShellWebview[] = "shell";

inline constexpr std::array<std::string_view, 14> kAppCommands = {
    "app_update_cancel", "app_update_check", "app_update_install", "app_update_status",
    "games_play",        "games_status",     "games_update",       "games_use_previous",
    "identity_check",    "room_leave",       "room_stage",         "set_modal",
    "show_tab",          "sign_out",
};

// "allow-" or "deny-" followed by the command with its underscores written as hyphens.
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The application's own manifest: allow- and deny- for each command.
framework::PermissionManifest app_permission_manifest();

// The access-control authority of the context: every manifest and the resolved capability.
framework::Authority build_page_authority();

}  // namespace quorin::app
