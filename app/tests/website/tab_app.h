// The website tab as the person meets it: the application with its state built from a fixture
// folder, the real window "main" with the page "shell" and the website "quorin" and their
// handlers, in the real web engine under the test session's display, talking to the real
// fixture server and website.
//
// Each run is a child process of the test (the application ends its process): the scenario
// runs on a worker thread of that application, as the website tab's real callers do, and its
// JSON result is handed back to the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/webview_proxy.h"
#include "main/app_state.h"
#include "testing/fixture_server.h"
#include "website/quorin_tab.h"

namespace quorin::app::testing {

struct TabAppOptions {
  std::filesystem::path fixture;  // the fixture folder: fixture.json and the certificate
  // "name=value" set for the website's address before the website tab first loads: the person
  // signed in there earlier.
  std::optional<std::string> cookie;
  // How long one question about the website tab's view waits for the main thread.
  std::optional<std::chrono::milliseconds> tab_read_limit;
};

// What a scenario reaches. Every call waits on the main thread, so scenarios run on the worker.
class TabSession {
 public:
  TabSession(framework::AppHandle app, std::shared_ptr<App> state);

  const framework::AppHandle& app() const { return app_; }
  App& state() const { return *state_; }
  website::Website& website() const { return *state_->website; }
  website::QuorinTab tab() const;

  // The site's address with `path` (from "/") on it.
  std::string site(const std::string& path) const;

  // Returns once the document shown before has gone (at most 10 s), so that a wait for the new
  // page never takes the old one at the same address.
  void navigate(const std::string& address) const;
  void reload() const;
  // The committed address of the website tab, "" when it is gone.
  std::string committed() const;
  // A script's value in the website's page (main world by default); null when it gave none.
  nlohmann::json eval(const std::string& script,
                      framework::ScriptWorld world = framework::ScriptWorld::main) const;
  // Waits until the committed address has this path (and query, "/quorin/?work=prevent") and
  // its document finished loading.
  bool wait_page(const std::string& path,
                 std::chrono::milliseconds limit = std::chrono::seconds(15)) const;
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;
  // Clicks the element with this id in the website's page, as the person would.
  bool click(const std::string& id) const;
  // The window as the screen shows it, into the build folder's screenshots.
  void screenshot(const std::string& name) const;
  // Deletes the website tab's web view.
  void destroy_tab() const;

  // Addresses handed to the system (by the https, http, mailto and data handlers), in order.
  std::vector<std::string> opened() const;
  // The events that the page "shell" heard: [{"event","payload"}].
  nlohmann::json heard() const;
  // Invokes a command from the page "shell", as its buttons do, without waiting; the call's
  // number for invoked().
  int invoke(const std::string& command) const;
  // How that call settled, {"ok", "value"}; null when it has not settled within `limit`.
  nlohmann::json invoked(int call, std::chrono::milliseconds limit) const;
  // Top-level windows the application shows.
  int windows() const;
  // Whether the website tab's view is visible.
  bool tab_visible() const;

 private:
  framework::AppHandle app_;
  std::shared_ptr<App> state_;
};

using Scenario = std::function<nlohmann::json(TabSession&)>;

// The gateway sign-in of the person most tests show in the website tab.
inline constexpr char kPlayerSignIn[] = "id=account-1&email=player%40example.test";

// The server's fixture, with a website session that `query` signed in at the gateway earlier.
TabAppOptions signed_in_at(const quorin::testing::FixtureServer& server,
                           const std::string& query = kPlayerSignIn);

// Runs the application and `scenario` in a child process; the scenario's result, or
// {"error": ...} when it failed or the application did not start.
nlohmann::json run_tab_app(const TabAppOptions& options, const Scenario& scenario);

// A copy of the server's fixture folder in `folder`, with fixture.json changed by `edit`.
std::filesystem::path fixture_copy(const std::filesystem::path& server_folder,
                                   const std::filesystem::path& folder,
                                   const std::function<void(nlohmann::json&)>& edit);

}  // namespace quorin::app::testing
