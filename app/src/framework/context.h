// The application context the framework is started with: built once before the application,
// read-only afterwards, from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/access_control.h"
#include "framework/assets.h"
#include "framework/semantic_version.h"

namespace quorin::framework {

// An icon as RGBA pixels, row by row.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string build_name;
};

// How the page talks to the application: directly, with no isolation frame between them.
enum class PagePattern { plain };

// A window the framework would open by itself at start.
struct DeclaredWindow {
  std::string label;
  std::string title;
};

struct Config {
  std::optional<std::string> product_name;
  std::optional<std::string> main_executable_name;
  std::string version;
  std::string identifier;
  std::vector<DeclaredWindow> windows;
  bool global_script_interface = false;
  bool tray_icon = false;
  std::optional<std::string> development_csp;
  bool freeze_prototype = false;
  std::map<std::string, std::string> extra_response_headers;
  std::vector<std::string> local_file_asset_scope;
  std::string csp;
  std::string frontend_dist;
  std::optional<std::string> development_url;
  std::vector<std::string> bundle_icons;
  int program_icon_resource = 0;
  nlohmann::json services = nlohmann::json::object();  // one object per service, by name
};

struct AppContext {
  Config config;
  const AssetTable* assets = nullptr;
  std::optional<Icon> default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  PagePattern pattern = PagePattern::plain;
  Authority authority;
  // Scripts placed at document creation into every page that has the command channel.
  std::vector<std::string> global_scripts;
};

}  // namespace quorin::framework
