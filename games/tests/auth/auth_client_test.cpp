/*
 * Drives the sign-in client through its public calls and compares three things: the value
 * returned, the text left in the session store, and the requests a local HTTPS test server logged.
 * A typical case seeds the store with saved_text, builds a client that loads it, scripts one
 * server answer, makes one call and then checks all three. The store handle is shared between test
 * and client, so a test can read or change the text behind the client's back. Order matters: the
 * text must be in place before the client loads it, and an answer must be scripted before the call
 * that uses it. Tests about calls in flight use a gate in the store or a held server answer to fix
 * the order of two threads.
 */
#include "quorin/games/auth_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "auth/auth_test_fixture.h"
#include "quorin/games/json_reader.h"

namespace quorin::games {
namespace {

using nlohmann::json;
using State = SignInProgress::State;

// The token is obtained at kNow, so under a clock that returns kNow its age is zero and
// check_session goes straight to the check without a renewal first.
const Session kStored{"token-1", static_cast<std::uint64_t>(kNow), "account-1",
                      "player@example.test", std::nullopt};

TEST(NewAuthClient, TakesOnlyHttpsOriginsWithoutATrailingSlash) {
  struct Case {
    const char* origin;
    bool accepted;
  };
  const Case cases[] = {
      {"https://", false},
      {"https:/x", false},
      {"http://127.0.0.1:8443", false},
      {"HTTPS://quorin.example", false},
      {"https://quorin.example/", false},
      {"https://quorin.example", true},
      {"https://127.0.0.1:8443", true},
      {"https://x", true},
  };
  for (const Case& c : cases) {
    auto client = new_auth_client(
        c.origin,
        std::make_unique<testing::MemorySessionStore>(std::make_shared<testing::StoredSession>()),
        std::nullopt);
    EXPECT_EQ(client.has_value(), c.accepted) << c.origin;
    if (!c.accepted) {
      EXPECT_EQ(client.error(),
                "The Quorin address must start with https:// and have no trailing /.");
    } else {
      EXPECT_FALSE((*client)->fixture());
      EXPECT_EQ((*client)->origin(), c.origin);
    }
  }
}

TEST(NewAuthClient, RefusesAFixtureCertificateThatIsNotOne) {
  // The certificate is parsed while the client is built, so the failure comes back from
  // new_auth_client and no request is needed to find it.
  auto client = new_auth_client(
      "https://127.0.0.1:1",
      std::make_unique<testing::MemorySessionStore>(std::make_shared<testing::StoredSession>()),
      std::string("not a certificate"));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().rfind("Fixture certificate: ", 0), 0u) << client.error();
  // A reason must follow the prefix. Its wording is left open, so the test does not depend on the
  // text of the parser's message.
  EXPECT_GT(client.error().size(), std::string("Fixture certificate: ").size());
}

// A store whose loads wait until the test opens the gate; it counts them.
class GatedStore final : public SessionStore {
 public:
  // The client owns the store through a unique_ptr, so the test keeps its own handle on this state
  // to open the gate and read the count.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> text;  // mutex
    bool open = false;                // mutex
    int loads = 0;                    // mutex
  };

  explicit GatedStore(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::optional<std::string> load() override {
    std::unique_lock lock(shared_->mutex);
    ++shared_->loads;
    // Announces the load before waiting, so a test can block until a call is known to be inside
    // load() instead of sleeping and hoping.
    shared_->changed.notify_all();
    // The wait gives up the mutex, which lets the test lock it to set open. The predicate covers
    // spurious wake-ups and also lets a load pass at once when the gate was opened beforehand.
    shared_->changed.wait(lock, [&] { return shared_->open; });
    return shared_->text;
  }
  // Reports success but drops the text, so what load() returns stays under the test's control.
  Result<void, std::string> save(std::string_view) override { return {}; }
  void clear() override {}

 private:
  std::shared_ptr<Shared> shared_;
};

TEST(NewAuthClient, LoadsOnFirstUseOnlyOnceAndEveryCallMeanwhileWaits) {
  auto shared = std::make_shared<GatedStore::Shared>();
  auto client = new_auth_client(
      "https://quorin.example", std::make_unique<GatedStore>(shared), std::nullopt,
      [] { return kNow; }, SessionLoad::on_first_use);
  ASSERT_TRUE(client);
  {
    // Reading the count here, before any call on the client, separates loading on first use from
    // loading during the build.
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->loads, 0) << "built without reading the store";
    shared->text = saved_text(kStored);  // stored after the build, before the first use
  }
  // The async policy is required: a deferred call would not start until get(), and the wait for
  // loads == 1 below would never end.
  auto first = std::async(std::launch::async, [&] { return (*client)->signed_in_account(); });
  {
    std::unique_lock lock(shared->mutex);
    // From here on the first call is known to hold up inside load(), so the second call starts
    // while loading is under way.
    shared->changed.wait(lock, [&] { return shared->loads == 1; });
  }
  auto meanwhile = std::async(std::launch::async, [&] { return (*client)->describe(); });
  // A call that has not started yet also times out, so a slow machine cannot fail this line. It is
  // an EXPECT because returning here would destroy the futures, whose destructors wait for threads
  // still stuck behind the closed gate.
  EXPECT_EQ(meanwhile.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  {
    std::lock_guard lock(shared->mutex);
    shared->open = true;
  }
  // Notifying after the unlock loses no wake-up, because open was changed under the mutex that the
  // waiting load checks it with.
  shared->changed.notify_all();
  EXPECT_EQ(first.get(), "account-1");
  EXPECT_EQ(meanwhile.get().email, "player@example.test");

  {
    // Emptying the store makes a second read visible: it would find no session, and the account
    // below would be missing.
    std::lock_guard lock(shared->mutex);
    shared->text.reset();
  }
  EXPECT_EQ((*client)->signed_in_account(), "account-1") << "the store is read once";
  // Held until the test ends, which is fine because no client call follows; one that loaded again
  // would block on this mutex.
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->loads, 1);
}

TEST(NewAuthClient, LoadsAtBuildByDefault) {
  auto shared = std::make_shared<GatedStore::Shared>();
  // The gate must be open before the build, since load() runs on this very thread and nobody else
  // could open it.
  shared->open = true;
  shared->text = saved_text(kStored);
  auto client =
      new_auth_client("https://quorin.example", std::make_unique<GatedStore>(shared), std::nullopt);
  ASSERT_TRUE(client);
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->loads, 1);
    shared->text.reset();  // changed after the build: not read again
  }
  EXPECT_EQ((*client)->signed_in_account(), "account-1");
}

TEST(SavedText, IsCompactInDeclaredOrder) {
  // Absent fields are written as null and not left out, and an obtained time of 0 is still
  // written. Other tests compare stored text as whole strings, so key order and spacing are part
  // of the contract.
  EXPECT_EQ(saved_text({"t", 0, std::nullopt, std::nullopt, std::nullopt}),
            R"({"token":"t","obtained":0,"account":null,"email":null,"waiting":null})");
  EXPECT_EQ(saved_text({"t", 1800000000, "a", "e@x", "Wait."}),
            R"({"token":"t","obtained":1800000000,"account":"a","email":"e@x","waiting":"Wait."})");
}

TEST(SavedText, ReadsOnlyWhatIsWhole) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Session> session;
  };
  const Session bare{"t", 5, std::nullopt, std::nullopt, std::nullopt};
  // A bad token or obtained time rejects the whole text, but an account with a line break is only
  // dropped: the last case still yields the bare session. Unknown keys are ignored, a repeated
  // known key is refused, and an array is read by position as token, obtained, account, email,
  // waiting. In the cases without raw strings, the doubled backslash puts a JSON escape in the
  // text, so the control character appears only after parsing.
  const Case cases[] = {
      {"extra key", R"({"token":"t","obtained":5,"extra":[1,{}]})", bare},
      {"nulls", R"({"token":"t","obtained":5,"account":null,"email":null,"waiting":null})", bare},
      {"all", R"({"token":"t","obtained":5,"account":"a","email":"e","waiting":"w"})",
       Session{"t", 5, "a", "e", "w"}},
      {"array form", R"(["t",5,"a",null,null])", Session{"t", 5, "a", std::nullopt, std::nullopt}},
      {"missing obtained", R"({"token":"t"})", std::nullopt},
      {"missing token", R"({"obtained":5})", std::nullopt},
      {"duplicate key", R"({"token":"t","obtained":5,"token":"u"})", std::nullopt},
      {"negative obtained", R"({"token":"t","obtained":-1})", std::nullopt},
      {"fractional obtained", R"({"token":"t","obtained":1.5})", std::nullopt},
      {"wrong type", R"({"token":"t","obtained":5,"email":7})", std::nullopt},
      {"not JSON", "token", std::nullopt},
      {"empty", "", std::nullopt},
      {"token with a line feed", "{\"token\":\"t\\n\",\"obtained\":5}", std::nullopt},
      {"token with NUL", "{\"token\":\"t\\u0000\",\"obtained\":5}", std::nullopt},
      {"account with a carriage return", "{\"token\":\"t\",\"obtained\":5,\"account\":\"a\\r\"}",
       bare},
  };
  for (const Case& c : cases) EXPECT_EQ(read_saved(c.text), c.session) << c.name;
}

// GoogleTest builds a new fixture object for each test, but the rounds of a loop inside one test
// share server_ and stored_. Such loops therefore clear the request log or seed the store again.
class AuthClientTest : public AuthClientFixture {};

TEST_F(AuthClientTest, AnUnreadableStoredTextLeavesTheEntryAlone) {
  const char* const texts[] = {
      R"({"token":"t"})",
      R"({"token":"t","obtained":5,"obtained":6})",
      R"({"token":"t","obtained":-1})",
      R"({"token":"t","obtained":1.5})",
      "{\"token\":\"t\\n\",\"obtained\":5}",
  };
  // Text that cannot be read counts as having no session, yet it is not removed. Nothing may
  // overwrite it just because a check or a renewal was attempted.
  for (const char* text : texts) {
    server_.clear_requests();
    auto client = make_client(text);
    EXPECT_EQ(client->describe().note, "Sign in to download new packs.") << text;
    EXPECT_EQ(*client->check_session(), SignInProgress::ended("Not signed in.")) << text;
    EXPECT_EQ(client->renew_session().error(), "Not signed in.") << text;
    EXPECT_EQ(stored_->get(), text) << text;
    // Comparing the text alone would miss a save of the same characters, so the calls to the store
    // are counted too.
    EXPECT_EQ(stored_->saves + stored_->clears, 0) << text;
    EXPECT_TRUE(server_.requests().empty()) << text;
  }
}

TEST_F(AuthClientTest, ChecksTheSessionAndSavesWhatTheServiceSays) {
  auto client = signed_in_client();
  auto progress = client->check_session();
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_EQ(*progress, SignInProgress::signed_in("player@example.test"));
  // The check fills in account and email and leaves token and obtained as they were, since
  // checking a session does not make its token younger.
  EXPECT_EQ(stored_->get(), R"({"token":")" + token_ +
                                R"(","obtained":1800000000,"account":"account-1",)"
                                R"("email":"player@example.test","waiting":null})");
  EXPECT_EQ(client->signed_in_account(), "account-1");
  const auto log = requests_to(kSessionPath);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["accept"], "application/json");
  EXPECT_EQ(log[0]["authorization"], "Bearer " + token_);
  // A GET carries no body, so no content type is sent; the renewal, a POST, does send one.
  EXPECT_EQ(log[0]["contentType"], nullptr);
  EXPECT_EQ(log[0]["body"], "");
}

TEST_F(AuthClientTest, CheckAnswers) {
  struct Case {
    const char* name;
    int status;
    json script;  // the scripted answer's body and options
    Result<SignInProgress, std::string> result;
    std::optional<Session> after;  // the stored and remembered session afterwards
  };
  const std::string big_body = R"({"id":"account-2","email":"big@example.test"})";
  Session waiting = kStored;
  // A waiting answer adds its message and keeps token, account and email, so a later check can
  // still use the token.
  waiting.waiting = "Your account is waiting for approval.";
  Session answered_waiting = kStored;
  answered_waiting.waiting = "Quorin answered 403.";
  // A 200 answer replaces account and email together, with nothing where the body gives no usable
  // string. It also clears any waiting message, while token and obtained stay.
  const auto with = [](std::optional<std::string> account, std::optional<std::string> email) {
    return Session{kStored.token, kStored.obtained, std::move(account), std::move(email),
                   std::nullopt};
  };
  // The status decides first and the body adds detail: a 200 signs in even when its body is cut,
  // malformed or too long. A body of 65,536 bytes is read; one byte more and it counts as having
  // no members. For a 403, the presence of the "waiting" key matters and not its value, so false
  // and null both mean waiting. Other failures leave the session alone and report the body's error
  // string, even an empty one, or else the status.
  const Case cases[] = {
      {"200",
       200,
       {{"json", {{"id", "account-2"}, {"email", "new@example.test"}}}},
       SignInProgress::signed_in("new@example.test"),
       with("account-2", "new@example.test")},
      {"200 with members that are not strings",
       200,
       {{"json", {{"id", 5}, {"email", true}}}},
       SignInProgress::signed_in(""),
       with(std::nullopt, std::nullopt)},
      {"200 with an array",
       200,
       {{"json", json::array({"account-2"})}},
       SignInProgress::signed_in(""),
       with(std::nullopt, std::nullopt)},
      {"200 with an id holding a line break",
       200,
       {{"json", {{"id", "account\r\n2"}, {"email", "e@example.test"}}}},
       SignInProgress::signed_in("e@example.test"),
       with(std::nullopt, "e@example.test")},
      {"200 with 65,536 bytes",
       200,
       {{"body", big_body}, {"padTo", 65'536}},
       SignInProgress::signed_in("big@example.test"),
       with("account-2", "big@example.test")},
      {"200 with 65,537 bytes",
       200,
       {{"body", big_body}, {"padTo", 65'537}},
       SignInProgress::signed_in(""),
       with(std::nullopt, std::nullopt)},
      {"200 cut after the head",
       200,
       {{"body", big_body}, {"cut", true}},
       SignInProgress::signed_in(""),
       with(std::nullopt, std::nullopt)},
      {"200 that is not UTF-8",
       200,
       {{"bodyHex", "7b226964223a22ff227d"}},
       SignInProgress::signed_in(""),
       with(std::nullopt, std::nullopt)},
      {"401",
       401,
       {{"json", {{"error", "Expired."}}}},
       SignInProgress::ended("Sign in again to continue."),
       std::nullopt},
      {"403 waiting",
       403,
       {{"json", {{"error", "Your account is waiting for approval."}, {"waiting", true}}}},
       SignInProgress::waiting("Your account is waiting for approval."),
       waiting},
      {"403 waiting false",
       403,
       {{"json", {{"error", "Your account is waiting for approval."}, {"waiting", false}}}},
       SignInProgress::waiting("Your account is waiting for approval."),
       waiting},
      {"403 waiting without error",
       403,
       {{"json", {{"waiting", nullptr}}}},
       SignInProgress::waiting("Quorin answered 403."),
       answered_waiting},
      {"403 without waiting",
       403,
       {{"json", {{"error", "Forbidden here."}}}},
       unexpected(std::string("Forbidden here.")),
       kStored},
      {"302",
       302,
       {{"headers", {{"Location", "/elsewhere"}}}},
       unexpected(std::string("Quorin answered 302.")),
       kStored},
      {"302 with error",
       302,
       {{"json", {{"error", "Moved away."}}}, {"headers", {{"Location", "/elsewhere"}}}},
       unexpected(std::string("Moved away.")),
       kStored},
      {"500 with an empty error",
       500,
       {{"json", {{"error", ""}}}},
       unexpected(std::string("")),
       kStored},
      {"500 with an error that is not a string",
       500,
       {{"json", {{"error", 5}}}},
       unexpected(std::string("Quorin answered 500.")),
       kStored},
      {"500 not JSON",
       500,
       {{"body", "<html>"}},
       unexpected(std::string("Quorin answered 500.")),
       kStored},
      {"500 not UTF-8",
       500,
       {{"bodyHex", "7b226572726f72223a22ff227d"}},
       unexpected(std::string("Quorin answered 500.")),
       kStored},
      {"418", 418, {{"body", ""}}, unexpected(std::string("Quorin answered 418.")), kStored},
  };
  for (const Case& c : cases) {
    // Each case seeds the store and builds a new client, so a session ended by the 401 case does
    // not carry over into the next one.
    auto client = make_client(saved_text(kStored));
    json script = c.script;
    script["method"] = "GET";
    script["path"] = kSessionPath;
    script["status"] = c.status;
    server_.script(script);
    auto result = client->check_session();
    // Stops on a mismatch, because the branches below read the value or the error on both sides
    // and each exists only on its own side.
    ASSERT_EQ(result.has_value(), c.result.has_value()) << c.name;
    if (result) {
      EXPECT_EQ(*result, *c.result) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.result.error()) << c.name;
    }
    EXPECT_EQ(stored_session(), c.after) << c.name;
    // Being signed in is not the same as having an account: the array body gives signed_in("") but
    // no id, so signed_in_account is empty. A waiting session hides its account as well.
    const bool has_account = c.after && c.after->account && !c.after->waiting;
    EXPECT_EQ(client->signed_in_account().has_value(), has_account) << c.name;
  }
}

TEST_F(AuthClientTest, WithoutASessionNothingIsAsked) {
  auto client = make_client();
  EXPECT_EQ(*client->check_session(), SignInProgress::ended("Not signed in."));
  auto renewed = client->renew_session();
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error(), "Not signed in.");
  // Signing out with no session counts as success, and there is no token to revoke, so no request
  // goes out.
  EXPECT_TRUE(client->auth_sign_out());
  EXPECT_TRUE(server_.requests().empty());
}

// Every request of the client, where no answer can be had: the message, nothing changed here
// (a sign-out has already signed out locally), and nothing reached a server that could not be
// trusted.
TEST(AuthClientTransport, EveryRequestThatGetsNoAnswerSaysSo) {
  testing::FixtureServer trusted;
  testing::FixtureServer untrusted;
  // This server's own certificate is given as the trusted root, so the chain is accepted and the
  // name elsewhere.test is the one thing left to refuse.
  testing::FixtureServer other_host({{"--names", "DNS:elsewhere.test"}});
  testing::FixtureServer closed;
  // Origin and certificate are taken while the server runs; after stop() the origin is a
  // well-formed address where nobody answers.
  const std::string closed_origin = closed.origin();
  const std::string closed_certificate = closed.certificate();
  closed.stop();
  struct Where {
    const char* name;
    std::string origin;
    std::string certificate;
    // Null for the closed port, where no server is left to have a log.
    const testing::FixtureServer* server;  // whose log must stay empty
  };
  const Where places[] = {
      {"closed port", closed_origin, closed_certificate, nullptr},
      {"wrong root", untrusted.origin(), trusted.certificate(), &untrusted},
      {"host-name mismatch", other_host.origin(), other_host.certificate(), &other_host},
  };
  struct Request {
    const char* name;
    std::function<std::optional<std::string>(AuthClient&)> send;  // the message, if any
    bool signs_out;
  };
  // Generic because the calls return results with different value types; what they share is the
  // error string.
  const auto message_of = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error();
  };
  const Request requests[] = {
      {"start", [&](AuthClient& c) { return message_of(c.start_sign_in("Quorin for Windows")); },
       false},
      {"poll",
       [&](AuthClient& c) {
         // The poll takes its sign-in data as an argument, so made-up values do and no
         // start_sign_in has to come first.
         return message_of(c.poll_sign_in({"CODE-1", "s", "https://x", 3}));
       },
       false},
      {"check", [&](AuthClient& c) { return message_of(c.check_session()); }, false},
      {"renew", [&](AuthClient& c) { return message_of(c.renew_session()); }, false},
      {"sign out", [&](AuthClient& c) { return message_of(c.auth_sign_out()); }, true},
  };
  for (const Where& where : places) {
    for (const Request& request : requests) {
      const std::string name = std::string(where.name) + ", " + request.name;
      // A new store for each request, because the sign-out clears it and the requests in the next
      // place need a session again.
      auto stored = std::make_shared<testing::StoredSession>();
      stored->text = saved_text(kStored);
      // The clock stands at kNow, the token's own time, so "check" really sends the check and not
      // a renewal in its place.
      auto client =
          new_auth_client(where.origin, std::make_unique<testing::MemorySessionStore>(stored),
                          where.certificate, [] { return kNow; });
      ASSERT_TRUE(client) << name;
      const auto message = request.send(**client);
      ASSERT_TRUE(message) << name;
      EXPECT_TRUE(message->starts_with("Could not reach Quorin (")) << name << ": " << *message;
      EXPECT_TRUE(message->ends_with(").")) << name << ": " << *message;
      // Longer than the message with empty brackets, so some reason must stand between them,
      // whatever the transport calls it.
      EXPECT_GT(message->size(), std::string("Could not reach Quorin ().").size()) << name;
      EXPECT_EQ(stored->get(),
                request.signs_out ? std::nullopt : std::optional(saved_text(kStored)))
          << name;
      EXPECT_EQ((*client)->signed_in_account(),
                request.signs_out ? std::nullopt : std::optional<std::string>("account-1"))
          << name;
      if (where.server != nullptr) {
        EXPECT_TRUE(where.server->requests().empty()) << name;
      }
    }
  }
}

TEST_F(AuthClientTest, RenewsOnlyTokensOlderThanSevenDays) {
  struct Case {
    const char* name;
    std::int64_t age;  // now minus obtained
    std::int64_t now;
    bool renewed;
  };
  // Seven days are 7 * 86,400 = 604,800 seconds, and the comparison is strict: that age is kept,
  // 604,801 is renewed. A token from the future has a negative age and must not wrap round to a
  // huge one.
  const Case cases[] = {
      {"exactly seven days", 604'800, kNow, false},
      {"one second more", 604'801, kNow, true},
      {"obtained in the future", -604'801, kNow, false},
      {"a clock before 1970", 604'801, -1, false},
  };
  for (const Case& c : cases) {
    // No answer is scripted here, so the server has to know the token. Signing in again each round
    // provides one, since the round before may have renewed it.
    auto client = signed_in_client();
    now_ = c.now;
    // With the clock at -1 the subtraction would give -604,802, which an unsigned field cannot
    // hold, so that case uses 0 and ignores its age.
    const auto obtained = static_cast<std::uint64_t>(c.now < 0 ? std::int64_t{0} : c.now - c.age);
    stored_->text = saved_text({token_, obtained, std::nullopt, std::nullopt, std::nullopt});
    // The first client has already loaded its session, so a new one is needed to pick up the
    // changed text.
    client = make_client(stored_->get());
    server_.clear_requests();
    auto progress = client->check_session();
    ASSERT_TRUE(progress) << c.name << ": " << progress.error();
    EXPECT_EQ(*progress, SignInProgress::signed_in("player@example.test")) << c.name;
    EXPECT_EQ(requests_to(kRenewPath).size(), c.renewed ? 1u : 0u) << c.name;
    const auto after = stored_session();
    ASSERT_TRUE(after) << c.name;
    // Both directions are checked: the token must change when a renewal is due and must stay the
    // same when it is not.
    EXPECT_EQ(after->token != token_, c.renewed) << c.name;
    EXPECT_EQ(after->obtained, c.renewed ? static_cast<std::uint64_t>(c.now) : obtained) << c.name;
    if (c.renewed) {
      // The renewal comes first and the check uses its result, so there is one check and it
      // carries the new token.
      const auto checks = requests_to(kSessionPath);
      ASSERT_EQ(checks.size(), 1u);
      EXPECT_EQ(checks[0]["authorization"], "Bearer " + after->token) << "checked the new token";
    }
  }
}

TEST_F(AuthClientTest, AFailedRenewalIsTheCheck) {
  // An age of 700,000 seconds is above the limit of 604,800, so check_session begins with a
  // renewal.
  auto client = make_client(saved_text({"old", static_cast<std::uint64_t>(kNow - 700'000),
                                        "account-1", "e@example.test", std::nullopt}));
  answer("POST", kRenewPath, 503, {{"error", "Renewals are paused."}});
  auto progress = client->check_session();
  ASSERT_FALSE(progress);
  EXPECT_EQ(progress.error(), "Renewals are paused.");
  // Once the renewal fails its error is the answer; the old token is not tried against the session
  // path.
  EXPECT_TRUE(requests_to(kSessionPath).empty());
}

TEST_F(AuthClientTest, RenewalAnswers) {
  struct Case {
    const char* name;
    int status;
    json body;
    std::optional<std::string> message;
    std::optional<std::string> token_after;  // nothing: no session afterwards
  };
  // A 200 counts only with a token that is a string without control characters such as line feed
  // or NUL; otherwise the old token stays and the call fails. Only the 401 removes the session. In
  // the NUL case "\000" is one octal escape followed by the digit 2, so the string has 5 + 1 + 1 =
  // 7 characters; the length is passed because a plain C string would end at the NUL.
  const Case cases[] = {
      {"200", 200, {{"token", "token-2"}}, std::nullopt, "token-2"},
      {"200 without a token", 200, json::object(), "Quorin answered 200.", "token-1"},
      {"200 with a token that is not a string",
       200,
       {{"token", 2}},
       "Quorin answered 200.",
       "token-1"},
      {"200 with a token holding a line feed",
       200,
       {{"token", "token\n2"}},
       "Quorin answered 200.",
       "token-1"},
      {"200 with a token holding NUL",
       200,
       {{"token", std::string("token\0002", 7)}},
       "Quorin answered 200.",
       "token-1"},
      {"200 with an error", 200, {{"error", "No."}}, "No.", "token-1"},
      {"401", 401, json::object(), "Sign in again to continue.", std::nullopt},
      {"500", 500, {{"error", "Down."}}, "Down.", "token-1"},
      {"500 with an empty error", 500, {{"error", ""}}, "", "token-1"},
      {"500 without an error", 500, json::object(), "Quorin answered 500.", "token-1"},
      {"503 with an empty body", 503, nullptr, "Quorin answered 503.", "token-1"},
  };
  for (const Case& c : cases) {
    // An obtained time of 7 is easy to tell from kNow, which shows below whether the time was
    // moved. The waiting message is there to prove that a renewal does not clear it.
    const Session old{"token-1", 7, "account-1", "e@example.test", "Wait."};
    auto client = make_client(saved_text(old));
    server_.clear_requests();
    answer("POST", kRenewPath, c.status, c.body);
    auto renewed = client->renew_session();
    EXPECT_EQ(renewed.has_value(), !c.message.has_value()) << c.name;
    // The error may be read only when there is one; if the call succeeded against expectation, the
    // line above has already reported it.
    if (c.message && !renewed) {
      EXPECT_EQ(renewed.error(), *c.message) << c.name;
    }
    const auto after = stored_session();
    ASSERT_EQ(after.has_value(), c.token_after.has_value()) << c.name;
    if (after) {
      EXPECT_EQ(after->token, *c.token_after) << c.name;
      // The time moves to the clock's value only together with a new token; after a failed renewal
      // the age keeps counting from 7.
      EXPECT_EQ(after->obtained, c.message ? 7u : static_cast<std::uint64_t>(kNow)) << c.name;
      EXPECT_EQ(after->account, "account-1") << c.name;
      EXPECT_EQ(after->email, "e@example.test") << c.name;
      EXPECT_EQ(after->waiting, "Wait.") << c.name;
    }
    const auto log = requests_to(kRenewPath);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["contentType"], "application/json");
    EXPECT_EQ(log[0]["authorization"], "Bearer token-1");
    EXPECT_EQ(log[0]["body"], "{}");
  }
}

TEST_F(AuthClientTest, SignOutClearsHereWhateverTheServiceSays) {
  struct Case {
    const char* name;
    int status;
    json body;
    std::optional<std::string> message;
  };
  // A 401 is a success here, since a token the service no longer accepts needs no ending. A 200 is
  // not: of the success codes tested, 204 is the one that confirms the sign-out.
  const Case cases[] = {
      {"204", 204, nullptr, std::nullopt},
      {"401", 401, json::object(), std::nullopt},
      {"500", 500, {{"error", "Try later."}}, "Try later."},
      {"500 with an empty error", 500, {{"error", ""}}, ""},
      {"503 with an empty body", 503, nullptr, "Quorin answered 503."},
      {"200", 200, json::object(), "Quorin answered 200."},
  };
  for (const Case& c : cases) {
    auto client = make_client(saved_text(kStored));
    server_.clear_requests();
    answer("POST", kLogoutPath, c.status, c.body);
    auto signed_out = client->auth_sign_out();
    EXPECT_EQ(signed_out.has_value(), !c.message.has_value()) << c.name;
    if (c.message && !signed_out) {
      EXPECT_EQ(signed_out.error(), *c.message) << c.name;
    }
    // Checked for failures as well: the returned message tells how the service answered, not
    // whether this computer is signed out.
    EXPECT_EQ(stored_->get(), std::nullopt) << c.name;
    EXPECT_EQ(client->signed_in_account(), std::nullopt) << c.name;
    const auto log = requests_to(kLogoutPath);
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0]["authorization"], "Bearer token-1");
    EXPECT_EQ(log[0]["body"], "{}");
  }
}

TEST_F(AuthClientTest, SignOutWithTheServiceDownStillSignsOutHere) {
  auto client = make_client(saved_text(kStored));
  server_.stop();
  auto signed_out = client->auth_sign_out();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().rfind("Could not reach Quorin (", 0), 0u) << signed_out.error();
  EXPECT_EQ(stored_->get(), std::nullopt);
  EXPECT_EQ(client->signed_in_account(), std::nullopt);
  EXPECT_FALSE(client->describe().signed_in);
  // The server is still down, so this message and not "Could not reach Quorin" shows that the
  // check stopped before sending anything.
  EXPECT_EQ(*client->check_session(), SignInProgress::ended("Not signed in."));
}

// The server holds the answer until the test has signed out; what the check or renewal then
// learns must not bring the removed session back.
TEST_F(AuthClientTest, ACheckOrRenewalInFlightCannotUndoASignOut) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    int status;
    json body;
    bool renew;
  };
  const Case cases[] = {
      {"check signed in",
       "GET",
       kSessionPath,
       200,
       {{"id", "account-1"}, {"email", "e@example.test"}},
       false},
      {"check waiting", "GET", kSessionPath, 403, {{"error", "Wait."}, {"waiting", true}}, false},
      {"renewal", "POST", kRenewPath, 200, {{"token", "token-2"}}, true},
  };
  for (const Case& c : cases) {
    auto client = make_client(saved_text(kStored));
    server_.clear_requests();
    // With "hold" the server logs the request but keeps its answer back until release().
    answer(c.method, c.path, c.status, c.body, {{"hold", true}});
    auto in_flight = std::async(std::launch::async, [&] {
      // A failed check is turned into pending, so the future is true for nothing but a renewal
      // that succeeded or a check that ended signed in.
      return c.renew ? client->renew_session().has_value()
                     : client->check_session().value_or(SignInProgress::pending()).state ==
                           State::kSignedIn;
    });
    // The request must have arrived before the sign-out; otherwise the call could find no session
    // at all and the race would not be tested. As an EXPECT it lets the test go on to release(),
    // without which the future's destructor could wait on the held call.
    EXPECT_TRUE(saw_request_to(c.path)) << c.name;
    // The sign-out has to finish while the other call is still waiting for its answer; if it
    // waited for that call, neither would end.
    EXPECT_TRUE(client->auth_sign_out()) << c.name;
    server_.release();
    EXPECT_FALSE(in_flight.get()) << c.name;
    EXPECT_EQ(stored_->get(), std::nullopt) << c.name;
    EXPECT_EQ(client->signed_in_account(), std::nullopt) << c.name;
    // For the waiting case this is the telling line, since a session brought back would show
    // "Wait." as its note.
    EXPECT_EQ(client->describe().note, "Sign in to download new packs.") << c.name;
  }
}

TEST_F(AuthClientTest, ATokenFromARenewalAfterSignOutIsEnded) {
  // The service issues token-2 after token-1 was signed out. The client has no session to put it
  // in, so it must end that token too and not leave it valid.
  auto client = make_client(saved_text(kStored));
  answer("POST", kRenewPath, 200, {{"token", "token-2"}}, {{"hold", true}});
  auto in_flight = std::async(std::launch::async, [&] { return client->renew_session(); });
  EXPECT_TRUE(saw_request_to(kRenewPath));
  // The result is ignored because the requests in the log are what this test is about.
  static_cast<void>(client->auth_sign_out());
  server_.release();
  auto renewed = in_flight.get();
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error(), "Not signed in.");
  const auto logouts = requests_to(kLogoutPath);
  // The order is fixed: the sign-out with token-1 has returned before release() lets the client
  // learn of token-2.
  ASSERT_EQ(logouts.size(), 2u);
  EXPECT_EQ(logouts[0]["authorization"], "Bearer token-1");
  EXPECT_EQ(logouts[1]["authorization"], "Bearer token-2");
}

TEST_F(AuthClientTest, AFailedSaveKeepsTheSessionInMemory) {
  auto client = signed_in_client();
  // Refused only after the sign-in, so the store already holds a session without an account and
  // the check's save is the one that fails.
  stored_->refuse_saves = true;
  // A save that fails does not fail the check; what was learned lasts as long as this client does.
  ASSERT_TRUE(client->check_session());
  EXPECT_EQ(client->signed_in_account(), "account-1");
  const auto still = stored_session();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->account, std::nullopt) << "the store kept its earlier text";
}

TEST_F(AuthClientTest, WaitingLastsUntilALaterCheckSucceeds) {
  auto client = make_client(saved_text(kStored));
  answer("GET", kSessionPath, 403, {{"error", "Wait for approval."}, {"waiting", true}});
  ASSERT_EQ(*client->check_session(), SignInProgress::waiting("Wait for approval."));
  EXPECT_EQ(client->signed_in_account(), std::nullopt);
  // The e-mail is still in the session but is left out of the description while the account waits.
  const SignInDescription waiting = client->describe();
  EXPECT_FALSE(waiting.signed_in);
  EXPECT_EQ(waiting.note, "Wait for approval.");
  EXPECT_EQ(waiting.email, std::nullopt);
  auto headers = client->download_headers();
  ASSERT_FALSE(headers);
  EXPECT_EQ(headers.error(), "Sign in to Quorin on this computer to download new packs.");

  // Scripted after the first check has used up its answer, so the same client sees the change from
  // waiting to signed in.
  answer("GET", kSessionPath, 200, {{"id", "account-1"}, {"email", "player@example.test"}});
  ASSERT_EQ(*client->check_session(), SignInProgress::signed_in("player@example.test"));
  EXPECT_EQ(client->signed_in_account(), "account-1");
  EXPECT_EQ(stored_session()->waiting, std::nullopt);
}

TEST_F(AuthClientTest, DescribesTheSession) {
  struct Case {
    const char* name;
    std::optional<Session> session;
    bool fixture;
    SignInDescription description;
  };
  // Passing a certificate is what selects the "fixture" mode; the origin is the same in all cases.
  // A token without an account is described like no session at all, and a waiting message takes
  // the place of the note and hides e-mail and account.
  const Case cases[] = {
      {"none",
       std::nullopt,
       true,
       {"Sign in to download new packs.", std::nullopt, std::nullopt, "fixture", false}},
      {"no e-mail yet",
       Session{"t", 1, std::nullopt, std::nullopt, std::nullopt},
       true,
       {"Sign in to download new packs.", std::nullopt, std::nullopt, "fixture", false}},
      {"signed in, fixture",
       kStored,
       true,
       {"Fixture sign-in from the local test server, not Quorin.", "player@example.test",
        "account-1", "fixture", true}},
      {"signed in",
       kStored,
       false,
       {"Signed in through Quorin's shared login.", "player@example.test", "account-1",
        "client-login", true}},
      {"waiting",
       Session{"t", 1, "account-1", "e@example.test", "Wait."},
       false,
       {"Wait.", std::nullopt, std::nullopt, "client-login", false}},
  };
  for (const Case& c : cases) {
    // Set before the build, because the client reads the store while it is being built.
    stored_->text = c.session ? std::optional(saved_text(*c.session)) : std::nullopt;
    auto client = new_auth_client("https://quorin.example",
                                  std::make_unique<testing::MemorySessionStore>(stored_),
                                  c.fixture ? std::optional(server_.certificate()) : std::nullopt);
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->describe(), c.description) << c.name;
  }
  // A description comes from the loaded session alone, so it can be asked for without a network.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(AuthClientTest, DownloadHeadersNeedAnAccountThatIsNotWaiting) {
  auto client = make_client(saved_text(kStored));
  auto headers = client->download_headers();
  ASSERT_TRUE(headers);
  EXPECT_EQ(*headers,
            (HttpHeaders{{"Authorization", "Bearer token-1"}, {"X-Quorin-Account", "account-1"}}));
  // The first session lacks an account for the X-Quorin-Account header; the second has one but is
  // waiting. Both get the same message as each other.
  for (const Session& session :
       {Session{"t", 1, std::nullopt, "e", std::nullopt}, Session{"t", 1, "a", "e", "Wait."}}) {
    auto refused = make_client(saved_text(session))->download_headers();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Sign in to Quorin on this computer to download new packs.");
  }
  EXPECT_FALSE(make_client()->download_headers());
}

TEST(SignInJson, FormsWithSortedKeys) {
  // nlohmann::json keeps object keys in a sorted map, hence the alphabetical order here, unlike
  // saved_text with its declared order. Keys that do not apply to a state are left out.
  EXPECT_EQ(sign_in_progress_json(SignInProgress::pending()).dump(), R"({"state":"pending"})");
  EXPECT_EQ(sign_in_progress_json(SignInProgress::signed_in("e@x")).dump(),
            R"({"email":"e@x","state":"signed-in"})");
  EXPECT_EQ(sign_in_progress_json(SignInProgress::waiting("W.")).dump(),
            R"({"message":"W.","state":"waiting"})");
  EXPECT_EQ(sign_in_progress_json(SignInProgress::ended("E.")).dump(),
            R"({"message":"E.","state":"ended"})");
  // The key names differ from the fields: "account" carries the e-mail and "id" the account id.
  // Unlike the progress form, missing values are written as null.
  EXPECT_EQ(sign_in_description_json({"N.", "e@x", "a-1", "fixture", true}).dump(),
            R"({"account":"e@x","id":"a-1","mode":"fixture","note":"N.","signed_in":true})");
  EXPECT_EQ(
      sign_in_description_json({"N.", std::nullopt, std::nullopt, "client-login", false}).dump(),
      R"({"account":null,"id":null,"mode":"client-login","note":"N.","signed_in":false})");
}

TEST(ServiceError, PrefersTheBodysErrorString) {
  // An error string wins even when it is empty; the status is used only when there is no such
  // string. An array that holds the word "error" has no member of that name, and null stands for a
  // body without usable JSON.
  EXPECT_EQ(service_error(json{{"error", "Nope."}}, 400), "Nope.");
  EXPECT_EQ(service_error(json{{"error", ""}}, 400), "");
  EXPECT_EQ(service_error(json{{"error", 1}}, 400), "Quorin answered 400.");
  EXPECT_EQ(service_error(json::array({"error"}), 400), "Quorin answered 400.");
  EXPECT_EQ(service_error(nullptr, 502), "Quorin answered 502.");
}

}  // namespace
}  // namespace quorin::games
