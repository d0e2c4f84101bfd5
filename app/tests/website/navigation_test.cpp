// The website tab's rules as the person meets them: every link of the fixture website clicked
// in the real engine, where the tab went and what reached the system browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "testing/fixture_server.h"
#include "website/tab_app.h"

namespace quorin::app::testing {
namespace {

using nlohmann::json;
using quorin::testing::FixtureServer;
using namespace std::chrono_literals;

TEST(TabClicks, OnlyTheSiteLoadsAndOnlyHttpsReachesTheBrowser) {
  FixtureServer server;
  const json result = run_tab_app(signed_in_at(server), [](TabSession& session) -> json {
    json rows = json::object();
    for (const char* id :
         {"link-site", "link-service", "link-elsewhere", "link-localhost", "link-mailto",
          "link-data", "link-blank", "button-open", "link-logout-slash"}) {
      session.navigate(session.site("/quorin/"));
      if (!session.wait_page("/quorin/")) return {{"error", "the site did not load"}};
      // A page that just loaded takes a moment before it handles input.
      std::this_thread::sleep_for(500ms);
      const std::string before = session.committed();
      if (!session.click(id)) return {{"error", std::string("no element ") + id}};
      const bool loads = std::string(id) == "link-site" || std::string(id) == "link-logout-slash";
      if (loads) {
        session.wait_until([&] { return session.committed() != before; }, 10s);
      } else {
        // Long enough for a load to begin or a request to be handed over.
        std::this_thread::sleep_for(700ms);
      }
      rows[id] = session.committed();
      if (std::string(id) == "link-site") session.screenshot("clicks-site-page");
    }
    // A click resent because its arrival went unseen may hand its address over twice.
    std::vector<std::string> opened = session.opened();
    opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
    rows["opened"] = opened;
    rows["windows"] = session.windows();
    return rows;
  });
  EXPECT_EQ(result.value("error", json()), nullptr);
  const std::string site = server.website_http().substr(0, server.website_http().size() - 8);
  EXPECT_EQ(result["link-site"], site + "/quorin/games");
  for (const char* id : {"link-service", "link-elsewhere", "link-localhost", "link-mailto",
                         "link-data", "link-blank", "button-open"}) {
    EXPECT_EQ(result[id], site + "/quorin/") << id << " stays where it was";
  }
  EXPECT_EQ(result["link-logout-slash"], site + "/cdn-cgi/access/logout/");
  EXPECT_EQ(result["opened"],
            json({server.origin() + "/", "https://elsewhere.test/",
                  "https://elsewhere.test/new-window", "https://elsewhere.test/opened"}));
  EXPECT_EQ(result["windows"], 1);
}

}  // namespace
}  // namespace quorin::app::testing
