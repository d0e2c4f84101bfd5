// The configuration compiled into the application, and the context built from it once per
// process before the application exists.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/assets.h"
#include "framework/context.h"
#include "quorin/platform/result.h"

namespace quorin::app {

inline constexpr char kProductName[] = "Quorin";
inline constexpr char kMainExecutableName[] = "Quorin";
inline constexpr char kVersionText[] = "0.2.0";
inline constexpr char kIdentifier[] = "com.tessaly.quorin";
// The command channel is Qt's own transport, not a network source, so the page may open no
// connection at all.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'none'";
inline constexpr int kProgramIconResource = 32512;

// The "updater" entry of the service settings: pubkey, requireSignedVersion and windows.
nlohmann::json updater_settings();

// The default window icon from the program's own icon resource, or none (the reason is
// written to stderr).
std::optional<framework::Icon> load_default_window_icon();

// The application context: the configuration, the page's assets, the icon, the package
// information, the page's access tables and the global scripts. Runs once, on the
// configuration thread; fails only when the framework's own scripts cannot be read.
Result<framework::AppContext, std::string> build_generated_context(
    const framework::AssetTable& assets);

}  // namespace quorin::app
