/*
 * Starts the application on a fixture server and drives its two pages, shell and website, by
 * running scripts through the debugging port. start_window picks the port, writes it to the
 * fixture, launches the program and waits for the window and both pages; the QuorinWindow it
 * returns carries the port and pages that the eval methods use. ship_stand_in_pack works without a
 * window, on the fixture's data folder, while sign_in_on_website needs a run whose website page is
 * still signed out.
 */
#include "quorin_window.h"

#include <gtest/gtest.h>

#include <fstream>

#include "quorin/games/games.h"
#include "quorin/games/games_status.h"
#include "testing/memory_session_store.h"
#include "testing/signed_pack.h"
#include "testing/stand_in_player.h"

namespace quorin::desktop_testing {

// Counts exact matches only: a GET for "/quorin/?work=busy" logged with its query would not count
// as "/quorin/". Entries lacking a method or path are passed over, as value() falls back to an
// empty string.
int count_requests(const quorin::testing::FixtureServer& server, const std::string& path) {
  int count = 0;
  for (const auto& entry : server.requests()) {
    if (entry.value("method", "") == "GET" && entry.value("path", "") == path) ++count;
  }
  return count;
}

// Null has several meanings here: no page was found at start, the page did not answer, the script
// threw, or the value itself is null.
nlohmann::json QuorinWindow::shell_eval(const std::string& expression) const {
  if (!shell) return nullptr;
  return evaluate(debug_port, *shell, expression).value_or(nullptr);
}

nlohmann::json QuorinWindow::website_eval(const std::string& expression) const {
  if (!website) return nullptr;
  return evaluate(debug_port, *website, expression).value_or(nullptr);
}

nlohmann::json QuorinWindow::shell_until(const std::string& expression,
                                         const nlohmann::json& expected) const {
  if (!shell) return nullptr;
  return evaluate_until(debug_port, *shell, expression, expected);
}

nlohmann::json QuorinWindow::website_until(const std::string& expression,
                                           const nlohmann::json& expected) const {
  if (!website) return nullptr;
  return evaluate_until(debug_port, *website, expression, expected);
}

// Dumping the command as JSON yields a quoted, escaped script literal. Both outcomes of the
// promise become an object, so a rejected command arrives as ok false with its error instead of
// collapsing into null.
nlohmann::json QuorinWindow::invoke(const std::string& command, const nlohmann::json& args) const {
  return shell_eval("__QUORIN__.core.invoke(" + nlohmann::json(command).dump() + ", " +
                    args.dump() +
                    ").then(function (value) { return { ok: true, value: value }; },"
                    " function (error) { return { ok: false, value: error }; })");
}

void ship_stand_in_pack(const quorin::testing::FixtureServer& server,
                        const nlohmann::json& behaviour, std::uint64_t version) {
  // Declared first so that it is destroyed last, after the games object that was given its path.
  quorin::testing::TempFolder shipped;
  quorin::testing::write_stand_in_pack(shipped.path(), behaviour, version);
  games::GamesConfig config;
  config.endpoints = server.endpoints();
  config.data_folder = server.folder() / "data";
  config.shipped_pack_folder = shipped.path();
  config.player_exe = quorin::testing::stand_in_player();
  config.trusted_keys = quorin::testing::test_public_key_base64("pack-test-1");
  config.session_store = std::make_unique<quorin::testing::MemorySessionStore>(
      std::make_shared<quorin::testing::StoredSession>());
  auto games = games::open_games(std::move(config));
  ASSERT_TRUE(games) << games.error();
  const nlohmann::json status = games::games_status_json(**games, std::nullopt);
  ASSERT_EQ(status["current"]["version"], version) << status.dump();
}

void sign_in_on_website(const QuorinWindow& run, const quorin::testing::FixtureServer& server) {
  const std::string website = server.website();
  // Keeps what precedes "/quorin/", since the sign-in page lies outside that path on the same
  // listener.
  const std::string origin = website.substr(0, website.find("/quorin/"));
  // Signed out, the tab first lands on the sign-in page.
  const nlohmann::json page = "/cdn-cgi/access/login complete";
  ASSERT_EQ(run.website_until("location.pathname + ' ' + document.readyState", page), page);
  // The trailing ", true" gives the script a plain value, as location.assign returns undefined.
  run.website_eval("location.assign('" + origin +
                   "/cdn-cgi/access/login?id=account-1&email=player%40example.test'), true");
  ASSERT_EQ(run.website_until("location.pathname + ' ' + document.readyState", "/quorin/ complete"),
            "/quorin/ complete");
}

QuorinWindow start_window(DesktopSession& session, Desk& desk,
                          const quorin::testing::FixtureServer& server,
                          const std::vector<std::string>& arguments, const Environment& extra) {
  QuorinWindow run;
  run.debug_port = free_port();
  // Must precede the launch: the application opens the endpoint on the port named in the fixture.
  edit_fixture(server, {{"debugPort", run.debug_port}});
  std::vector<std::string> command = {"--fixture", server.folder().string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  run.child = session.start_quorin(command, extra);
  run.window = desk.wait_for_window(static_cast<std::uint32_t>(run.child.pid()), "Quorin");
  // EXPECT rather than ASSERT, which cannot be used in a function returning a value; a missing
  // page then makes the waits below yield null and fail too.
  EXPECT_TRUE(run.window) << "no window was mapped: " << run.child.err();
  run.shell = wait_for_page(run.debug_port, "quorin://app.invalid/index.html");
  // Signed out on the website, the tab shows its sign-in page on the same listener.
  const std::string website = server.website();
  run.website = wait_for_page(run.debug_port, website.substr(0, website.find("/quorin/")));
  EXPECT_TRUE(run.shell && run.website) << "the pages are not listed: " << run.child.err();
  // Loaded: its own document (not the first blank one) complete.
  const std::string loaded =
      "location.href !== 'about:blank' && document.readyState === 'complete'";
  EXPECT_EQ(run.shell_until(loaded, true), true);
  EXPECT_EQ(run.website_until(loaded, true), true);
  return run;
}

}  // namespace quorin::desktop_testing
