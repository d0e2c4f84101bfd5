/*
 * Tests signing in with a code that is approved elsewhere, both through the sign-in client's own
 * calls and through `DeviceLink`, which keeps the code between them. A start gives a code and a
 * secret, a poll trades them for a token, and the client saves the token and asks the server whose
 * session it is. `DeviceLink` keeps the pair while a later poll could still succeed and drops it
 * once the outcome is final. Answers are scripted where a test needs an exact status or body, and
 * left to the fixture server where the whole round trip matters.
 */
#include "quorin/games/device_link.h"

#include <gtest/gtest.h>

#include <future>

#include "auth/auth_test_fixture.h"
#include "quorin/games/json_reader.h"

namespace quorin::games {
namespace {

using nlohmann::json;
using State = SignInProgress::State;

// Sent as the client's `name` in the start request. The `kind` beside it isn't passed by the
// caller.
constexpr char kDevice[] = "Quorin for Windows";

// A whole number is brought into the range 1 to 30; anything else, or no member, gives 3. So 0
// becomes 1 and 45 becomes 30, while -1 and 2.5 give the default instead of being clamped or
// rounded.
TEST(PollSeconds, ClampsWholeNumbersAndDefaultsTheRest) {
  struct Case {
    const char* member;  // the pollSeconds member as written, or empty for none
    std::uint64_t seconds;
  };
  // The last two rows lie on either side of the unsigned 64-bit limit: 2^64 - 1 is still a whole
  // number and clamps to 30, while 2^64 doesn't fit and gives 3. `30.0` gives 3 as well, because
  // the written form counts and not the value.
  const Case cases[] = {
      {"", 3},
      {"0", 1},
      {"1", 1},
      {"30", 30},
      {"45", 30},
      {"2.5", 3},
      {"-1", 3},
      {"\"3\"", 3},
      {"null", 3},
      {"30.0", 3},
      {"18446744073709551615", 30},
      {"18446744073709551616", 3},
  };
  for (const Case& c : cases) {
    // The number is pasted in as text, so the reader gets it exactly as written, even where no
    // 64-bit integer could hold it.
    const std::string text = std::string(c.member).empty()
                                 ? std::string(R"({"code":"c"})")
                                 : std::string(R"({"code":"c","pollSeconds":)") + c.member + "}";
    auto answer = read_json_value(text);
    ASSERT_TRUE(answer) << text;
    EXPECT_EQ(clamp_poll_seconds(*answer), c.seconds) << text;
  }
}

class DeviceLinkTest : public AuthClientFixture {
 protected:
  // Complete as it stands; tests remove or replace a member to spoil it. `pollSeconds` is 2
  // because the default is 3, so a value that was read can be told from one that was filled in.
  json complete_start(std::string code = "CODE-1") {
    return {{"code", code},
            {"secret", "secret-1"},
            {"approveUrl", "https://quorin.example/link?code=" + code},
            {"pollSeconds", 2}};
  }
};

// Calls the client without `DeviceLink`, so the secret is visible here and can be checked.
TEST_F(DeviceLinkTest, StartSendsTheDeviceAndKeepsTheCode) {
  auto client = make_client();
  answer("POST", kStartPath, 201, complete_start());
  auto pending = client->start_sign_in(kDevice);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->code, "CODE-1");
  EXPECT_EQ(pending->secret, "secret-1");
  EXPECT_EQ(pending->approve_url, "https://quorin.example/link?code=CODE-1");
  EXPECT_EQ(pending->poll_seconds, 2u);
  const auto log = requests_to(kStartPath);
  ASSERT_EQ(log.size(), 1u);
  // Compared as text, so the order of the members and the lack of spaces are pinned too.
  EXPECT_EQ(log[0]["body"], R"({"client":{"kind":"windows","name":"Quorin for Windows"}})");
  EXPECT_EQ(log[0]["contentType"], "application/json");
  EXPECT_EQ(log[0]["authorization"], nullptr);
}

// A complete answer under 200 still fails, so success hangs on 201 as well as on the body.
// Redirects aren't followed and count as the feature being unavailable, even with an `error` text.
// For 404 and 500 a readable `error` wins over the number, even when it is empty.
TEST_F(DeviceLinkTest, StartAnswers) {
  struct Case {
    const char* name;
    int status;
    json script;
    std::string message;
  };
  const char* unavailable = "Signing in from this app is not available on Quorin yet.";
  const char* incomplete = "Quorin sent an incomplete sign-in code.";
  json without_secret = complete_start();
  without_secret.erase("secret");
  // The code has to be a string: 7 isn't turned into text but makes the answer incomplete.
  json numeric_code = complete_start();
  numeric_code["code"] = 7;
  // `bodyHex` is for bytes that the script, being JSON text itself, couldn't carry as a string.
  const Case cases[] = {
      {"200 complete", 200, {{"json", complete_start()}}, "Quorin answered 200."},
      {"201 without secret", 201, {{"json", without_secret}}, incomplete},
      {"201 with a numeric code", 201, {{"json", numeric_code}}, incomplete},
      {"201 not JSON", 201, {{"body", "code"}}, incomplete},
      {"302", 302, {{"headers", {{"Location", "/elsewhere"}}}}, unavailable},
      {"399 with an error", 399, {{"json", {{"error", "x"}}}}, unavailable},
      {"404 not JSON", 404, {{"body", "<html>Not found</html>"}}, unavailable},
      {"404 with an error", 404, {{"json", {{"error", "Unknown client."}}}}, "Unknown client."},
      {"404 with an object", 404, {{"json", json::object()}}, "Quorin answered 404."},
      {"500 with an error", 500, {{"json", {{"error", "Down."}}}}, "Down."},
      {"500 with an empty error", 500, {{"json", {{"error", ""}}}}, ""},
      {"500 not UTF-8", 500, {{"bodyHex", "7b226572726f72223a22ff227d"}}, "Quorin answered 500."},
      {"400", 400, {{"body", ""}}, "Quorin answered 400."},
  };
  // One client serves the whole table, so a failed start must leave nothing behind that changes
  // the next.
  auto client = make_client();
  for (const Case& c : cases) {
    json script = c.script;
    script["method"] = "POST";
    script["path"] = kStartPath;
    script["status"] = c.status;
    server_.script(script);
    auto pending = client->start_sign_in(kDevice);
    ASSERT_FALSE(pending) << c.name;
    EXPECT_EQ(pending.error(), c.message) << c.name;
  }
}

// An error means that this poll went wrong and the code may still be good; `ended` means that the
// sign-in is over. 202 and 429 both read as pending, so polling too fast doesn't end it.
TEST_F(DeviceLinkTest, PollAnswersWithoutAToken) {
  struct Case {
    const char* name;
    int status;
    json script;
    Result<SignInProgress, std::string> result;
  };
  // A 200 counts only with a usable token in an answer of at most 65,536 bytes. A carriage return
  // makes the token unusable, as it would break the `Authorization` header the token is later sent
  // in.
  const Case cases[] = {
      {"202", 202, {{"json", {{"pending", true}}}}, SignInProgress::pending()},
      {"429", 429, {{"body", ""}}, SignInProgress::pending()},
      {"200 without a token",
       200,
       {{"json", json::object()}},
       unexpected(std::string("Quorin sent no token."))},
      {"200 with a token holding a carriage return",
       200,
       {{"json", {{"token", "t\r"}}}},
       unexpected(std::string("Quorin sent no token."))},
      {"200 over 65,536 bytes",
       200,
       {{"json", {{"token", "t"}}}, {"padTo", 65'537}},
       unexpected(std::string("Quorin sent no token."))},
      {"400",
       400,
       {{"json", {{"error", "This code has expired."}}}},
       SignInProgress::ended("This code has expired.")},
      {"400 with an empty error", 400, {{"json", {{"error", ""}}}}, SignInProgress::ended("")},
      {"500 not JSON", 500, {{"body", "oops"}}, SignInProgress::ended("Quorin answered 500.")},
      {"302 not followed",
       302,
       {{"json", json::object()}, {"headers", {{"Location", "/quorin/client/login/token"}}}},
       SignInProgress::ended("Quorin answered 302.")},
  };
  auto client = make_client();
  // Built by hand, so no start is needed. Of its four values, just the code and the secret are
  // sent, as the logged body below shows.
  const PendingSignIn pending{"CODE-1", "secret-1", "https://x/link", 3};
  for (const Case& c : cases) {
    json script = c.script;
    script["method"] = "POST";
    script["path"] = kTokenPath;
    script["status"] = c.status;
    server_.script(script);
    auto result = client->poll_sign_in(pending);
    // Settles first that both sides hold a value or both an error, so the branches below read the
    // side that exists.
    ASSERT_EQ(result.has_value(), c.result.has_value()) << c.name;
    if (result) {
      EXPECT_EQ(*result, *c.result) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.result.error()) << c.name;
    }
    EXPECT_EQ(stored_->get(), std::nullopt) << c.name;
  }
  const auto log = requests_to(kTokenPath);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["body"], R"({"code":"CODE-1","secret":"secret-1"})");
  EXPECT_EQ(log[0]["authorization"], nullptr);
}

// Runs without scripts: the fixture server hands out the code, approves it and answers for the
// session.
TEST_F(DeviceLinkTest, ApprovedCodeSignsInThroughTheServer) {
  auto client = make_client();
  DeviceLink link;
  auto code = link.request_sign_in_code(*client, kDevice);
  ASSERT_TRUE(code) << code.error();
  ASSERT_TRUE(code->is_object());
  // The caller gets `approveUrl`, `code` and `pollSeconds`. The secret stays inside `DeviceLink`.
  EXPECT_EQ(code->size(), 3u);
  EXPECT_EQ((*code)["pollSeconds"], 1);
  EXPECT_TRUE((*code)["approveUrl"].is_string());
  const std::string code_text = (*code)["code"];

  // This poll comes before the approval and has to leave the code in place, or the next one would
  // have nothing to send.
  EXPECT_EQ(*link.poll_pending_sign_in(*client), SignInProgress::pending());
  server_.approve(code_text, {{"id", "account-7"}, {"email", "seven@example.test"}});
  auto progress = link.poll_pending_sign_in(*client);
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_EQ(*progress, SignInProgress::signed_in("seven@example.test"));
  EXPECT_EQ(client->signed_in_account(), "account-7");
  const auto stored = stored_session();
  ASSERT_TRUE(stored);
  // Taken from the fixture's clock, so the exact second can be compared.
  EXPECT_EQ(stored->obtained, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(stored->email, "seven@example.test");

  // Signing in used the code up, so the link has dropped it and asks for a new start.
  auto again = link.poll_pending_sign_in(*client);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Start signing in first.");
}

// The code is approved, but the account itself has to wait. The poll reports the server's text, no
// account counts as signed in, and the code is dropped all the same, because its part is done.
TEST_F(DeviceLinkTest, AWaitingAccountEndsThePoll) {
  auto client = make_client();
  DeviceLink link;
  auto code = link.request_sign_in_code(*client, kDevice);
  ASSERT_TRUE(code);
  server_.approve((*code)["code"], {{"id", "account-8"},
                                    {"email", "eight@example.test"},
                                    {"waiting", "An adult must approve this account."}});
  EXPECT_EQ(*link.poll_pending_sign_in(*client),
            SignInProgress::waiting("An adult must approve this account."));
  EXPECT_EQ(client->signed_in_account(), std::nullopt);
  // The text stays available as the note after the poll's result is gone.
  EXPECT_EQ(client->describe().note, "An adult must approve this account.");
  EXPECT_EQ(link.poll_pending_sign_in(*client).error(), "Start signing in first.");
}

// Two polls per row: the first gets the scripted answer, the second shows whether the link still
// holds the code. A kept code is sent again unchanged.
TEST_F(DeviceLinkTest, ThePendingCodeStaysOrGoesWithTheAnswer) {
  struct Case {
    const char* name;
    json token_answer;  // a scripted token answer
    bool kept;
  };
  const Case cases[] = {
      {"pending", {{"status", 202}, {"json", json::object()}}, true},
      {"too many polls", {{"status", 429}, {"body", ""}}, true},
      {"no token", {{"status", 200}, {"json", json::object()}}, true},
      {"ended", {{"status", 410}, {"json", {{"error", "Expired."}}}}, false},
  };
  for (const Case& c : cases) {
    auto client = make_client();
    DeviceLink link;
    answer("POST", kStartPath, 201, complete_start());
    ASSERT_TRUE(link.request_sign_in_code(*client, kDevice));
    json script = c.token_answer;
    script["method"] = "POST";
    script["path"] = kTokenPath;
    server_.script(script);
    static_cast<void>(link.poll_pending_sign_in(*client));
    // Removes the first poll from the log, so that index 0 below is the second one.
    server_.clear_requests();
    // A dropped code leaves this answer queued at the server. The row that does so comes last, so
    // no later row picks it up.
    answer("POST", kTokenPath, 202, json::object());
    auto next = link.poll_pending_sign_in(*client);
    if (c.kept) {
      ASSERT_TRUE(next) << c.name;
      EXPECT_EQ(*next, SignInProgress::pending()) << c.name;
      EXPECT_EQ(requests_to(kTokenPath)[0]["body"], R"({"code":"CODE-1","secret":"secret-1"})");
    } else {
      ASSERT_FALSE(next) << c.name;
      EXPECT_EQ(next.error(), "Start signing in first.") << c.name;
    }
  }
}

TEST_F(DeviceLinkTest, AnUnreachableServiceKeepsTheCode) {
  auto client = make_client();
  DeviceLink link;
  answer("POST", kStartPath, 201, complete_start());
  ASSERT_TRUE(link.request_sign_in_code(*client, kDevice));
  server_.stop();
  // The second round is the proof: if the first failure had dropped the code, it would give "Start
  // signing in first." instead.
  for (int poll = 0; poll < 2; ++poll) {
    auto result = link.poll_pending_sign_in(*client);
    ASSERT_FALSE(result);
    // `rfind` from position 0 can match at the very start alone, which makes this a test of the
    // prefix.
    EXPECT_EQ(result.error().rfind("Could not reach Quorin (", 0), 0u) << result.error();
  }
  auto start = link.request_sign_in_code(*client, kDevice);
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().rfind("Could not reach Quorin (", 0), 0u);
}

// A start that succeeds replaces the pair the link holds, and one that fails leaves it. After
// `CODE-1`, `CODE-2` and a 500, the poll has to send `CODE-2`.
TEST_F(DeviceLinkTest, ANewCodeReplacesTheOldOne) {
  auto client = make_client();
  DeviceLink link;
  // Scripts for one route are answered in the order they were queued, so the first start gets
  // `CODE-1`.
  answer("POST", kStartPath, 201, complete_start("CODE-1"));
  answer("POST", kStartPath, 201, complete_start("CODE-2"));
  ASSERT_TRUE(link.request_sign_in_code(*client, kDevice));
  auto second = link.request_sign_in_code(*client, kDevice);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (json{{"approveUrl", "https://quorin.example/link?code=CODE-2"},
                           {"code", "CODE-2"},
                           {"pollSeconds", 2}}));
  // Pins the text form too. The members come out sorted by name, because nlohmann's `json` keeps
  // its objects in that order.
  EXPECT_EQ(
      second->dump(),
      R"({"approveUrl":"https://quorin.example/link?code=CODE-2","code":"CODE-2","pollSeconds":2})");
  answer("POST", kStartPath, 500, {{"error", "Down."}});
  EXPECT_EQ(link.request_sign_in_code(*client, kDevice).error(), "Down.");
  answer("POST", kTokenPath, 202, json::object());
  ASSERT_TRUE(link.poll_pending_sign_in(*client));
  const auto polls = requests_to(kTokenPath);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0]["body"], R"({"code":"CODE-2","secret":"secret-1"})");
}

// Signs in on top of a live session. A different token takes the old one's place in the store, so
// the old session is ended at the server while its token is still known. With the same token, a
// logout would end the very session just kept.
TEST_F(DeviceLinkTest, AReplacedTokenIsEndedOnlyWhenItDiffers) {
  struct Case {
    const char* name;
    bool same_token;
  };
  for (const Case c : {Case{"same", true}, Case{"different", false}}) {
    // Sets `token_` as well, so it has to run before `earlier` is read.
    auto client = signed_in_client();
    const std::string earlier = token_;
    // The new token is registered with the server because the client checks its session after the
    // poll, and an unknown one would be refused.
    const std::string fresh =
        c.same_token ? earlier
                     : server_.add_session({{"id", "account-1"}, {"email", "n@example.test"}});
    server_.clear_requests();
    answer("POST", kTokenPath, 200, {{"token", fresh}});
    auto progress = client->poll_sign_in({"CODE-1", "secret-1", "https://x/link", 3});
    ASSERT_TRUE(progress) << c.name << ": " << progress.error();
    EXPECT_EQ(progress->state, State::kSignedIn) << c.name;
    const auto logouts = requests_to(kLogoutPath);
    if (c.same_token) {
      EXPECT_TRUE(logouts.empty()) << c.name;
    } else {
      ASSERT_EQ(logouts.size(), 1u) << c.name;
      EXPECT_EQ(logouts[0]["authorization"], "Bearer " + earlier);
    }
    EXPECT_EQ(stored_session()->token, fresh) << c.name;
  }
}

// The token is saved before the session is checked, so a failed check doesn't lose it. The poll
// reports the error, and the link keeps the code because the outcome isn't final.
TEST_F(DeviceLinkTest, ACheckThatFailsAfterTheTokenKeepsTheCodeAndTheSession) {
  auto client = make_client();
  DeviceLink link;
  answer("POST", kStartPath, 201, complete_start());
  ASSERT_TRUE(link.request_sign_in_code(*client, kDevice));
  answer("POST", kTokenPath, 200, {{"token", "token-9"}});
  answer("GET", kSessionPath, 500, {{"error", "Session check failed."}});
  auto progress = link.poll_pending_sign_in(*client);
  ASSERT_FALSE(progress);
  EXPECT_EQ(progress.error(), "Session check failed.");
  EXPECT_EQ(stored_session()->token, "token-9");
  // The saved token has no confirmed account yet, so the note still asks for a sign-in.
  EXPECT_EQ(client->describe().note, "Sign in to download new packs.");
  answer("POST", kTokenPath, 202, json::object());
  EXPECT_EQ(*link.poll_pending_sign_in(*client), SignInProgress::pending()) << "the code stayed";
}

// Puts a sign-out in the middle of a poll. The token that arrives afterwards must not undo it:
// nothing is stored, no account appears, and the client ends the new session at the server.
TEST_F(DeviceLinkTest, ATokenThatArrivesAfterSignOutIsNotKept) {
  auto client = make_client();
  answer("POST", kTokenPath, 200, {{"token", "token-late"}}, {{"hold", true}});
  // The poll blocks on the held answer and so needs a thread of its own. The future is declared
  // after `client` and waits for its task when destroyed, so the captured reference stays valid.
  auto poll = std::async(std::launch::async, [&] {
    return client->poll_sign_in({"CODE-1", "secret-1", "https://x/link", 3});
  });
  // Fixes the order: the sign-out has to come after the poll's request has reached the server. The
  // checks up to `release` don't end the test, since the future would then wait for an answer
  // still held back.
  EXPECT_TRUE(saw_request_to(kTokenPath));
  EXPECT_TRUE(client->auth_sign_out());
  server_.release();
  auto progress = poll.get();
  ASSERT_TRUE(progress);
  EXPECT_EQ(*progress, SignInProgress::ended("Not signed in."));
  EXPECT_EQ(stored_->get(), std::nullopt);
  EXPECT_EQ(client->signed_in_account(), std::nullopt);
  const auto logouts = requests_to(kLogoutPath);
  // The client had no session when it signed out, so the single logout is the one for the late
  // token.
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0]["authorization"], "Bearer token-late");
}

}  // namespace
}  // namespace quorin::games
