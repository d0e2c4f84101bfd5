/*
 * Runs auth clients against a fixture server while the session text sits in a keyring entry, and
 * checks what that entry holds after a restart, a sign-out and an oversized account. The fixture's
 * tests save a token first, give a client a handle on the entry, then open further handles to see
 * what the client left there. The last test covers the refusal of an empty name and needs no
 * keyring.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "quorin/games/auth_client.h"
#include "quorin/games/session_store.h"
#include "testing/fixture_server.h"

namespace quorin::games {
namespace {

// A user name of its own for each test process, so that parallel tests never share an entry.
std::string test_user() {
  return "client-session-test-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

class SessionEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs the unlocked keyring that scripts/test starts";
    }
  }
  // googletest calls this after a skipped SetUp too, so an entry that cannot be opened is simply
  // passed over.
  void TearDown() override {
    if (auto entry = open_session_entry(kService, user_)) (*entry)->clear();
  }
  // Opens a new handle on each call, because a client takes over the unique_ptr it is given. All
  // handles use the same user_ and so reach the same entry.
  std::unique_ptr<SessionStore> entry() {
    auto opened = open_session_entry(kService, user_);
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened).value();
  }
  static constexpr char kService[] = "org.quorin.tests";
  const std::string user_ = test_user();
};

TEST_F(SessionEntryTest, ASessionOutlivesItsClient) {
  testing::FixtureServer server;
  const std::string token =
      server.add_session({{"id", "account-3"}, {"email", "three@example.test"}});
  const auto saved =
      entry()->save(saved_text({token, 1, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(saved) << saved.error();
  {
    auto client = *new_auth_client(server.origin(), entry(), server.certificate());
    ASSERT_EQ(*client->check_session(), SignInProgress::signed_in("three@example.test"));
  }
  // The first client is gone by now, and this one is asked for its account with no check_session
  // call before.
  auto again = *new_auth_client(server.origin(), entry(), server.certificate());
  EXPECT_EQ(again->signed_in_account(), "account-3");
  ASSERT_TRUE(again->auth_sign_out());
  EXPECT_EQ(entry()->load(), std::nullopt);
}

TEST_F(SessionEntryTest, ATextPastTheStoresLimitLivesInMemoryOnly) {
  testing::FixtureServer server;
  // 1300 letters and the 13 bytes of "@example.test" make an address of 1313 bytes.
  const std::string long_email = std::string(1'300, 'e') + "@example.test";
  const std::string token = server.add_session({{"id", "account-4"}, {"email", long_email}});
  const auto now = static_cast<std::uint64_t>(system_unix_seconds());
  const std::string first = saved_text({token, now, std::nullopt, std::nullopt, std::nullopt});
  const auto saved = entry()->save(first);
  ASSERT_TRUE(saved) << saved.error();
  auto client = *new_auth_client(server.origin(), entry(), server.certificate());
  ASSERT_EQ(*client->check_session(), SignInProgress::signed_in(long_email));
  EXPECT_EQ(client->signed_in_account(), "account-4");
  // Finding the first text unchanged shows that the longer one did not replace it, not even in
  // part.
  EXPECT_EQ(entry()->load(), first);
}

TEST(OpenSessionEntry, NeedsNames) {
  auto entry = open_session_entry("", "client-session");
  ASSERT_FALSE(entry);
  EXPECT_FALSE(entry.error().empty());
}

}  // namespace
}  // namespace quorin::games
