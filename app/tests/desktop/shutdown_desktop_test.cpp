// How the real program ends when a person closes its window, quits from the menu or the system
// asks it to end: the exit code, and what is left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "desktop_session.h"

namespace quorin::app::desktop_testing {
namespace {

using namespace std::chrono_literals;

using ShutdownDesktop = DesktopSession;

// The website session cookie of the first request of /quorin/ that carried one.
std::optional<std::string> site_cookie(const testing::FixtureServer& server) {
  for (const auto& request : server.requests()) {
    if (request["path"] != "/quorin/" || !request["cookie"].is_string()) continue;
    const std::string cookie = request["cookie"];
    if (cookie.find("quorin_site=") != std::string::npos) return cookie;
  }
  return std::nullopt;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST_F(ShutdownDesktop, CloseWhileIdleEndsAtOnceWithZero) {
  start();
  screenshot("idle");
  desk->request_close(main_window());
  EXPECT_EQ(wait_for_exit(10s), 0);
}

TEST_F(ShutdownDesktop, EndSignalWhileIdleEndsWithZero) {
  start();
  signal(SIGTERM);
  EXPECT_EQ(wait_for_exit(10s), 0);
}

// Whatever the way out, the web engine writes its cookies first: a sign-in at the website made
// just before the end is still there at the next start.
TEST_F(ShutdownDesktop, WebsiteCookieOutlivesEachWayOut) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"close", [this] { desk->request_close(main_window()); }},
      {"quit",
       [this] {
         desk->focus(main_window());
         desk->keys({"Alt_L"});
         desk->keys({"Down"});
         desk->keys({"Up"});
         desk->keys({"Return"});
       }},
      {"signal", [this] { signal(SIGTERM); }},
  };
  const std::filesystem::path fixture_file = server.folder() / "fixture.json";
  const std::string site = server.website();
  for (const Case& c : cases) {
    std::filesystem::remove_all(server.folder() / "data" / "webview");
    // The tab starts at the gateway's sign-in, which sets a kept cookie and goes on to /quorin/.
    auto fixture = nlohmann::json::parse(testing::read_file(fixture_file));
    fixture["website"] = site.substr(0, site.size() - std::string("/quorin/").size()) +
                         "/cdn-cgi/access/login?id=account-1&email=player%40example.test&"
                         "remember=1";
    testing::write_file(fixture_file, fixture.dump());
    server.clear_requests();
    start();
    EXPECT_TRUE(wait_until([&] { return site_cookie(server).has_value(); }, 10s)) << c.name;
    c.end();
    EXPECT_EQ(wait_for_exit(15s), 0) << c.name;

    fixture["website"] = site;
    testing::write_file(fixture_file, fixture.dump());
    server.clear_requests();
    start();
    EXPECT_TRUE(wait_until([&] { return site_cookie(server).has_value(); }, 10s))
        << c.name << ": the next start sent no cookie";
    desk->request_close(main_window());
    EXPECT_EQ(wait_for_exit(15s), 0) << c.name;
  }
}

}  // namespace
}  // namespace quorin::app::desktop_testing
