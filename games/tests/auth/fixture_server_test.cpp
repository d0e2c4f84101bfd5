// The fixture server as tests and the main job rely on it.
#include "testing/fixture_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "quorin/games/json_reader.h"

namespace quorin::games {
namespace {

using nlohmann::json;
using testing::FixtureServer;

// A bare TCP connect to loopback, with no TLS or HTTP, succeeds whenever something still listens
// on the port, so it can tell that the server is gone without depending on any route.
bool accepts_connections(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

TEST(FixtureServerTool, WritesAReadyFixtureFile) {
  FixtureServer server;
  ASSERT_TRUE(server.running());
  auto fixture = read_json_value(testing::read_file(server.folder() / "fixture.json"));
  ASSERT_TRUE(fixture) << fixture.error();
  EXPECT_EQ((*fixture)["origin"], server.origin());
  EXPECT_EQ((*fixture)["content"], server.origin() + "/quorin/client/api/");
  EXPECT_EQ((*fixture)["certificate"], "fixture-cert.pem");
  EXPECT_EQ((*fixture)["data"], (server.folder() / "data").string());
  // The member is written out as false, not left away, because the feed route exercised in the
  // next test refuses a fixture that lacks it.
  EXPECT_EQ((*fixture)["installUpdates"], false);
  EXPECT_NE(server.certificate().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

// At a control request the server names its own release feed in fixture.json, every other
// member kept where it was, but never in a fixture that would really install what the feed offers.
TEST(FixtureServerTool, NamesItsFeedInTheFixtureOnlyWhereAnInstallIsRehearsed) {
  struct Case {
    const char* name;
    json edit;  // members set in the server's fixture.json first (null removes one)
    // True where the request must add the feed to the file, false where it must be refused.
    bool named;
  };
  const Case cases[] = {
      {"as the server wrote it", json::object(), true},
      {"with a member of the test's", {{"debugPort", 9222}, {"updateCheckDelay", 0}}, true},
      {"installing", {{"installUpdates", true}}, false},
      {"without installUpdates, which installs", {{"installUpdates", nullptr}}, false},
  };
  for (const Case& c : cases) {
    // Each case starts its own server, so members edited in or a feed named by one case cannot
    // show up in the next.
    FixtureServer server;
    ASSERT_TRUE(server.running()) << c.name;
    testing::edit_fixture(server, c.edit);
    const auto path = server.folder() / "fixture.json";
    // Read after the edit, so both outcomes are compared with the file as the request found it.
    const std::string before = testing::read_file(path);

    const auto answer = server.request("POST", "/control/updates/feed");
    const std::string feed = server.origin() + "/updates/latest.json";
    if (!c.named) {
      EXPECT_EQ(answer.status, 409) << c.name;
      EXPECT_EQ(answer.body,
                json({{"error",
                       "fixture.json's installUpdates is not false: a window given the feed "
                       "would install its release, not rehearse it."}}))
          << c.name;
      // A refusal must leave the file as it was, byte for byte.
      EXPECT_EQ(testing::read_file(path), before) << c.name;
      continue;
    }
    EXPECT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.body, json({{"updates", feed}})) << c.name;
    // ordered_json keeps members in file order, where plain json would sort them by key and spoil
    // the text comparison. An "updates" member that is not there yet is appended at the end.
    auto expected = nlohmann::ordered_json::parse(before);
    expected["updates"] = feed;
    EXPECT_EQ(testing::read_file(path), expected.dump(2) + "\n") << c.name;
    // The address is the server's own feed route (no release published: 204).
    EXPECT_EQ(server.request("GET", "/updates/latest.json").status, 204) << c.name;
  }
}

TEST(FixtureServerTool, GivesScriptedAnswersInOrderThenTheRoutesOwn) {
  FixtureServer server;
  server.script({{"method", "GET"},
                 {"path", "/quorin/client/api/session"},
                 {"status", 500},
                 {"json", {{"error", "first"}}}});
  // This script queues behind the first one and serves two requests.
  server.script(
      {{"method", "GET"}, {"path", "/quorin/client/api/session"}, {"status", 503}, {"times", 2}});
  // The first script gives 500 once, the second gives 503 twice, and the fourth request reaches
  // the real route, which answers 401 because nobody has signed in.
  const long expected[] = {500, 503, 503, 401};
  for (long status : expected) {
    EXPECT_EQ(server.request("GET", "/quorin/client/api/session").status, status);
  }
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 4u) << "control requests stay out of the log";
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/quorin/client/api/session");
  // These check that the members exist, whatever their value.
  EXPECT_TRUE(log[0].contains("authorization"));
  EXPECT_TRUE(log[0].contains("account"));
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
}

// True once the server's log holds `count` requests; false after ten seconds.
bool logged(const FixtureServer& server, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The requests come from other threads, so the log is polled every 10 ms.
  while (server.requests().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Each release lets one held answer go, even one that arrives after it; stopping the server
// lets every held or delayed answer go at once instead of waiting for it.
TEST(FixtureServerTool, HoldsAnAnswerUntilReleasedOrStopped) {
  FixtureServer server;
  const json held = {{"method", "GET"}, {"path", "/held"}, {"status", 202}, {"hold", true}};
  // Each request blocks until it is answered, so it runs on a thread of its own and leaves the
  // test free to release it or stop the server.
  const auto get = [&server](const char* path) {
    return std::async(std::launch::async,
                      [&server, path] { return server.request("GET", path).status; });
  };

  server.script(held);
  auto first = get("/held");
  // Waits for the request to reach the server first; otherwise the timeout below could pass merely
  // because nothing had arrived yet.
  ASSERT_TRUE(logged(server, 1));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  server.release();
  EXPECT_EQ(first.get(), 202);

  // Released before any answer is held: the release is kept, and the request below returns without
  // a second thread.
  server.release();
  server.script(held);
  EXPECT_EQ(server.request("GET", "/held").status, 202);

  // The log already holds two requests for /held, so without clearing it the wait for two entries
  // below would succeed at once.
  server.clear_requests();
  server.script(held);
  // A delay of ten minutes, so an answer that arrives during the test can only come from stopping
  // the server.
  server.script({{"method", "GET"}, {"path", "/slow"}, {"status", 203}, {"delayMs", 600'000}});
  auto second = get("/held");
  auto slow = get("/slow");
  // Kept in a variable and checked after stop(): an ASSERT here would return early, and the
  // futures' destructors would then block on requests that are still unanswered.
  const bool both_arrived = logged(server, 2);
  server.stop();
  EXPECT_TRUE(both_arrived);
  EXPECT_EQ(second.get(), 202);
  EXPECT_EQ(slow.get(), 203);
}

TEST(FixtureServerTool, StopsByItselfOrOnRequest) {
  struct Case {
    const char* name;
    std::chrono::seconds lifetime;
    bool asked;  // POST /control/stop
  };
  // One second runs out well within the ten-second wait below, while 300 seconds does not, so in
  // the second case the lifetime cannot be what stopped the server.
  const Case cases[] = {
      {"after its lifetime", std::chrono::seconds(1), false},
      {"on request", std::chrono::seconds(300), true},
  };
  for (const Case& c : cases) {
    FixtureServer server({{}, c.lifetime});
    ASSERT_TRUE(server.running()) << c.name;
    if (c.asked) {
      EXPECT_EQ(server.request("POST", "/control/stop").status, 200) << c.name;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool gone = false;
    // The server goes down on its own time, so the port is tried every 100 ms until a connection
    // is refused or the deadline passes.
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gone = !accepts_connections(server.port());
    }
    EXPECT_TRUE(gone) << c.name;
  }
}

}  // namespace
}  // namespace quorin::games
