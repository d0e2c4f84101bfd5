// The real application in window mode inside a DesktopSession, against a fixture server: its
// window found on the X display and its two pages found on the debugging endpoint that
// fixture.json's debugPort opens.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "devtools.h"
#include "testing/fixture_server.h"
#include "x11_desk.h"

namespace quorin::desktop_testing {

using quorin::testing::edit_fixture;

// The GET requests of `path` in the server's log.
int count_requests(const quorin::testing::FixtureServer& server, const std::string& path);

struct QuorinWindow {
  std::uint16_t debug_port = 0;
  Child child;
  std::optional<TopLevel> window;
  std::optional<DevToolsPage> shell;    // quorin://app.invalid/index.html
  std::optional<DevToolsPage> website;  // the website's tab

  // Whether the window is mapped and both pages have loaded.
  bool ready() const { return window && shell && website; }

  nlohmann::json shell_eval(const std::string& expression) const;
  nlohmann::json website_eval(const std::string& expression) const;
  nlohmann::json shell_until(const std::string& expression, const nlohmann::json& expected) const;
  nlohmann::json website_until(const std::string& expression, const nlohmann::json& expected) const;
  // A page command through the page's global object, as the page calls it: {"ok", "value"}.
  nlohmann::json invoke(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) const;
};

// Ships a stand-in pack of `version` doing `behaviour` into the fixture's data folder, the way
// the application installs its shipped pack; the next Play runs it.
void ship_stand_in_pack(const quorin::testing::FixtureServer& server,
                        const nlohmann::json& behaviour, std::uint64_t version);

// The person signs in on the website tab at the gateway, as account-1 (player@example.test).
void sign_in_on_website(const QuorinWindow& run, const quorin::testing::FixtureServer& server);

// Starts the application with --fixture and `arguments`, a debugging port, and waits until its
// window is mapped and both pages have loaded (failures are reported to the test).
QuorinWindow start_window(DesktopSession& session, Desk& desk,
                          const quorin::testing::FixtureServer& server,
                          const std::vector<std::string>& arguments = {},
                          const Environment& extra = {});

}  // namespace quorin::desktop_testing
