/*
 * Drives the content client against a fixture server over HTTPS and pins what it sends, what it
 * returns and how its failures are worded. A test publishes signed packs into the server's folder
 * or scripts the next answer of a route, calls `latest` or `download`, and then reads the server's
 * request log. The headers come from a credentials object with a fixed answer, except in one test
 * near the end that uses the sign-in client. `download` hands back a reader, so a failure after
 * the head of the answer surfaces from that reader. A script is used up by the request it answers,
 * so it must be in place before the call it is meant for.
 */
#include "quorin/games/content_client.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "quorin/games/auth_client.h"
#include "quorin/games/pack_file_check.h"
#include "quorin/games/session.h"
#include "testing/fixture_server.h"
#include "testing/memory_session_store.h"
#include "testing/signed_pack.h"

namespace quorin::games {
namespace {

using nlohmann::json;
using testing::FixtureServer;

// What `latest("room")` asks for: the base path in `address()` plus `games/room/latest`. Scripts
// and log checks both compare against it, so it has to change together with that base.
constexpr const char* kLatestPath = "/quorin/client/api/games/room/latest";
// Expected for 401 and 403 alike, so the text doesn't tell an unknown token from a wrong account.
constexpr const char* kRefused = "Quorin did not accept this sign-in for downloads.";
// Serves both as the message planted in `FixedCredentials` and as the text the sign-in client
// gives without a usable session. The content client passes it on unchanged.
constexpr const char* kSignIn = "Sign in to Quorin on this computer to download new packs.";
// Expected when a complete answer within the size limit isn't an envelope. A transfer that breaks
// off or runs too long gives a different text.
constexpr const char* kUnreadable = "The content server sent an unreadable manifest.";

// Headers (or a message) handed out as they are, counting the calls.
class FixedCredentials final : public Credentials {
 public:
  // Takes a result rather than plain headers, so the same class can also play a client that
  // refuses with a message.
  explicit FixedCredentials(Result<HttpHeaders, std::string> answer) : answer_(std::move(answer)) {}
  SignInDescription describe() const override { return {}; }
  Result<HttpHeaders, std::string> download_headers() const override {
    ++calls;
    return answer_;
  }
  // Mutable because `download_headers` is const, and atomic so that counting is free of data races
  // if calls come from several threads.
  mutable std::atomic<int> calls{0};

 private:
  Result<HttpHeaders, std::string> answer_;
};

// Reads a reader to its end; the error text when a read fails.
Result<std::string, std::string> read_all(ByteReader& reader, std::size_t piece_size = 4096) {
  std::string bytes;
  std::string piece(piece_size, '\0');
  // A read may fill less than the whole piece, so just the first `*count` bytes are appended; the
  // rest of the buffer can hold older data. A count of 0 is the end. An error drops the bytes
  // gathered so far.
  for (;;) {
    auto count = reader.read(piece);
    if (!count) return unexpected(count.error());
    if (*count == 0) return bytes;
    bytes.append(piece.data(), *count);
  }
}

// Gives each test its own server with a live session for `account-1`, and a client that sends that
// session's headers. A test that needs other headers or limits calls `use_headers` again.
class ContentClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When this fatal check fails, GoogleTest skips the test body, so no test runs against a
    // server that didn't start.
    ASSERT_TRUE(server_.running());
    // The server makes up the token, so it has to exist before the header pair below can be built
    // from it.
    token_ = server_.add_session({{"id", "account-1"}, {"email", "player@example.test"}});
    use_headers(
        HttpHeaders{{"Authorization", "Bearer " + token_}, {"X-Quorin-Account", "account-1"}});
  }

  // Headers and limits are fixed when a client is built, so changing either means replacing both
  // `credentials_` and `client_`. The assertion ends this helper, not the test that called it.
  void use_headers(Result<HttpHeaders, std::string> answer, ContentLimits limits = {}) {
    credentials_ = std::make_shared<FixedCredentials>(std::move(answer));
    auto client = new_content_client(address(), credentials_, server_.certificate(), limits);
    ASSERT_TRUE(client) << client.error();
    client_ = std::move(client).value();
  }

  // Ends in `/` because `new_content_client` refuses an address without it.
  std::string address() const { return server_.origin() + "/quorin/client/api/"; }

  // Writes the pack to `content/room/<version>`, where the server finds it when no script answers
  // first. `version` overrides the one in `options`, so the folder name and the signed manifest
  // agree. The returned pack keeps manifest, envelope and bytes for comparison.
  testing::SignedPack publish(std::uint64_t version, testing::SignedPackOptions options = {}) {
    options.version = version;
    return testing::write_signed_pack(
        server_.folder() / "content" / "room" / std::to_string(version), options);
  }

  // Answers the next GET of `from` with a 302. `to` may be a path on the same server or a full
  // address elsewhere.
  void script_redirect(const std::string& from, const std::string& to) {
    server_.script(
        {{"method", "GET"}, {"path", from}, {"status", 302}, {"headers", {{"Location", to}}}});
  }

  // Declared before `client_` and so destroyed after it: the server outlives the client that talks
  // to it.
  FixtureServer server_;
  std::string token_;
  std::shared_ptr<FixedCredentials> credentials_;
  std::unique_ptr<ContentClient> client_;
};

// Two versions are published so that the answer has to be a choice: version 3's envelope must come
// back, not version 2's. The single log entry shows that one round trip is enough and that token
// and account travel together.
TEST_F(ContentClientTest, LatestSendsTheHeaderPairAndGivesTheEnvelope) {
  publish(2);
  const testing::SignedPack newest = publish(3);
  auto envelope = client_->latest("room");
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(*envelope, newest.envelope);
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], kLatestPath);
  EXPECT_EQ(log[0]["authorization"], "Bearer " + token_);
  EXPECT_EQ(log[0]["account"], "account-1");
}

// The path follows from the manifest: version 7 and file `room-7.pck` give
// `games/room/7/room-7.pck`. One log entry shows that `download` doesn't look up the latest
// manifest first.
TEST_F(ContentClientTest, DownloadStreamsThePackFile) {
  testing::SignedPackOptions options;
  options.file = "room-7.pck";
  options.pack.size = 3 * 1024 * 1024 + 17;  // beyond the point where the transfer pauses
  const testing::SignedPack pack = publish(7, options);
  auto reader = client_->download("room", pack.manifest);
  ASSERT_TRUE(reader) << reader.error();
  // The file has 3,145,745 bytes, which is not a multiple of 1000, so at least one read has to
  // come back short.
  auto bytes = read_all(**reader, 1000);
  ASSERT_TRUE(bytes) << bytes.error();
  // Compared inside `EXPECT_TRUE` because `EXPECT_EQ` would print both multi-megabyte strings on a
  // mismatch.
  EXPECT_TRUE(*bytes == pack.pack_bytes);
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["path"], "/quorin/client/api/games/room/7/room-7.pck");
  EXPECT_EQ(log[0]["authorization"], "Bearer " + token_);
  EXPECT_EQ(log[0]["account"], "account-1");
}

// A refusal from the credentials must come back word for word from both calls, with nothing in the
// server's log. The pack is published to have a manifest to pass to `download`.
TEST_F(ContentClientTest, WithoutHeadersNothingIsSent) {
  use_headers(unexpected(std::string(kSignIn)));
  const testing::SignedPack pack = publish(1);
  auto envelope = client_->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error(), kSignIn);
  auto reader = client_->download("room", pack.manifest);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), kSignIn);
  EXPECT_TRUE(server_.requests().empty());
}

// Both calls share one mapping from status to message. 418 stands beside 500 to show that the
// number is taken from the answer and not from a fixed list.
TEST_F(ContentClientTest, StatusesGiveTheirMessages) {
  struct Case {
    int status;
    std::string message;
  };
  const Case cases[] = {
      {401, kRefused},
      {403, kRefused},
      {404, "No pack is published for this game."},
      {500, "The content server answered 500."},
      {418, "The content server answered 418."},
  };
  const testing::SignedPack pack = publish(1);
  const std::string pack_path = "/quorin/client/api/games/room/1/room.pck";
  for (const Case& c : cases) {
    // `latest` and `download` use different routes, so each gets its own script. Both are used up
    // within the round, and the next status starts fresh.
    for (const std::string& path : {std::string(kLatestPath), pack_path}) {
      // The `error` text in the body must not show up in the result: this client reports by
      // status, whereas `start_sign_in` passes such a text on.
      server_.script(
          {{"method", "GET"}, {"path", path}, {"status", c.status}, {"json", {{"error", "no"}}}});
    }
    auto envelope = client_->latest("room");
    ASSERT_FALSE(envelope) << c.status;
    EXPECT_EQ(envelope.error(), c.message);
    // The status is known from the head, so `download` itself fails and there is no reader to
    // drain.
    auto reader = client_->download("room", pack.manifest);
    ASSERT_FALSE(reader) << c.status;
    EXPECT_EQ(reader.error(), c.message);
  }
}

// Nothing is scripted, so the refusals come from the server's own check of the headers. The second
// pair joins a live token to an account that doesn't own it, which is refused just like an unknown
// token.
TEST_F(ContentClientTest, TheServerRefusesAnUnknownTokenOrAnotherAccount) {
  publish(1);
  use_headers(
      HttpHeaders{{"Authorization", "Bearer qt-unknown"}, {"X-Quorin-Account", "account-1"}});
  EXPECT_EQ(client_->latest("room").error(), kRefused);
  use_headers(
      HttpHeaders{{"Authorization", "Bearer " + token_}, {"X-Quorin-Account", "account-2"}});
  EXPECT_EQ(client_->latest("room").error(), kRefused);
}

// Here the 404 is the server's own, for a game without a published pack, and has to read the same
// as a scripted one.
TEST_F(ContentClientTest, NothingPublishedIsNotFound) {
  EXPECT_EQ(client_->latest("room").error(), "No pack is published for this game.");
}

// The limit counts the bytes of the answer, not those of the envelope inside it. `padTo` stretches
// the same valid text to 65536 bytes, which passes, and then to 65537, which doesn't.
TEST_F(ContentClientTest, LatestReadsAtMost65536Bytes) {
  const testing::SignedPack pack = publish(1);
  const std::string text = testing::envelope_json(pack.envelope);
  server_.script({{"method", "GET"}, {"path", kLatestPath}, {"body", text}, {"padTo", 65536}});
  auto envelope = client_->latest("room");
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(*envelope, pack.envelope);

  // One byte over gives the length message and not `kUnreadable`, although the envelope in the
  // text is a good one.
  server_.script({{"method", "GET"}, {"path", kLatestPath}, {"body", text}, {"padTo", 65537}});
  envelope = client_->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error(),
            "Could not read the pack manifest (the answer is longer than 65536 bytes).");
}

TEST_F(ContentClientTest, LatestThatIsNotAnEnvelopeIsUnreadable) {
  const testing::SignedPack pack = publish(1);
  json extra = json::parse(testing::envelope_json(pack.envelope));
  // One member too many is enough to be refused, so a new envelope member would break clients that
  // follow this rule.
  extra["notes"] = "more";
  // The elements are JSON strings, even the one made from an object, so the server sends each text
  // as it stands. They are an extra member, text that isn't JSON, an object that lacks a member,
  // and an empty body.
  const json bodies[] = {extra.dump(), "not json", "{\"manifest\":\"a\",\"key\":\"b\"}", ""};
  for (const json& body : bodies) {
    server_.script({{"method", "GET"}, {"path", kLatestPath}, {"body", body}});
    auto envelope = client_->latest("room");
    ASSERT_FALSE(envelope) << body;
    EXPECT_EQ(envelope.error(), kUnreadable) << body;
  }
}

// `cut` breaks the answer off after a good head. That counts as a failure to read the manifest,
// not as a failure to reach the server. The reason in brackets depends on how the transfer ends,
// so just the start is pinned.
TEST_F(ContentClientTest, LatestCutShortCannotBeRead) {
  const testing::SignedPack pack = publish(1);
  server_.script({{"method", "GET"},
                  {"path", kLatestPath},
                  {"body", testing::envelope_json(pack.envelope)},
                  {"cut", true}});
  auto envelope = client_->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_TRUE(envelope.error().starts_with("Could not read the pack manifest ("))
      << envelope.error();
}

// Round 3 goes latest, `/hop/1`, `/hop/2`, latest: three redirects and the answer make 4 requests.
// Round 4 also logs 4, because its fourth redirect is received but not followed.
TEST_F(ContentClientTest, FollowsThreeRedirectsButNotFour) {
  const testing::SignedPack pack = publish(1);
  for (int count = 1; count <= 4; ++count) {
    // The checks below count log entries, so those of the round before have to go.
    server_.clear_requests();
    // latest -> /hop/1 -> ... -> latest again, whose script is used up by then.
    std::string from = kLatestPath;
    // With `count` 1 this loop doesn't run, and the latest path redirects straight to itself.
    for (int hop = 1; hop < count; ++hop) {
      const std::string to = "/hop/" + std::to_string(hop);
      script_redirect(from, to);
      from = to;
    }
    script_redirect(from, kLatestPath);
    auto envelope = client_->latest("room");
    if (count <= 3) {
      ASSERT_TRUE(envelope) << count << ": " << envelope.error();
      EXPECT_EQ(*envelope, pack.envelope);
      const auto log = server_.requests();
      ASSERT_EQ(log.size(), static_cast<std::size_t>(count + 1));
      // The same origin keeps the credentials on every hop.
      for (const json& entry : log) EXPECT_EQ(entry["account"], "account-1");
    } else {
      ASSERT_FALSE(envelope);
      EXPECT_EQ(envelope.error(),
                "Could not reach the content server (Maximum (3) redirects followed).");
      EXPECT_EQ(server_.requests().size(), 4u);
      // Drops whatever the refused chain may have left in the script.
      server_.request("DELETE", "/control/script");
    }
  }
}

// `localhost` is a different origin from the server's usual address but reaches the same process,
// so one server plays both sides and logs what the second one received.
TEST_F(ContentClientTest, CrossOriginRedirectReceivesNeitherHeader) {
  publish(1);
  const std::string elsewhere = "https://localhost:" + std::to_string(server_.port()) + kLatestPath;
  script_redirect(kLatestPath, elsewhere);
  auto envelope = client_->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error(), kRefused);  // the other origin asked for credentials
  const auto log = server_.requests();
  // Two entries prove that the redirect was followed; without them the null checks below would say
  // nothing about the second origin.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["path"], kLatestPath);
  EXPECT_TRUE(log[1]["authorization"].is_null());
  EXPECT_TRUE(log[1]["account"].is_null());
}

// The redirect is refused for its scheme, before a second request goes out: the one log entry is
// the request that was answered with the 302.
TEST_F(ContentClientTest, RedirectToPlainHttpIsNotFollowed) {
  publish(1);
  script_redirect(kLatestPath, "http://127.0.0.1:" + std::to_string(server_.port()) + "/plain");
  auto envelope = client_->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_EQ(envelope.error(),
            "Could not reach the content server (a redirect to an address that is not https was "
            "refused).");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The client hands over one byte more than was signed. That byte lets a later check see that the
// file is too long, while the other 99,999 surplus bytes are left out.
TEST_F(ContentClientTest, DownloadStopsAtTheSignedSizePlusOne) {
  testing::SignedPack pack = publish(1);
  // The server holds a longer file than the manifest signed.
  testing::write_file(pack.pack_path, pack.pack_bytes + std::string(100000, 'x'));
  auto reader = client_->download("room", pack.manifest);
  ASSERT_TRUE(reader) << reader.error();
  auto bytes = read_all(**reader);
  // The stop looks like a normal end of the file and not like an error; the verdict is left to the
  // pack check.
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(bytes->size(), pack.manifest.size + 1);
  EXPECT_EQ(bytes->substr(0, pack.pack_bytes.size()), pack.pack_bytes);
}

// Both downloads open without an error, since their heads are fine. The difference shows when the
// pack check reads them: a broken transfer is `unavailable`, while a complete but short body is a
// size mismatch.
TEST_F(ContentClientTest, CutAndShortBodiesReachThePackCheckDifferently) {
  const testing::SignedPack pack = publish(1);
  const std::string pack_path = "/quorin/client/api/games/room/1/room.pck";

  // Cut before the length the head announced: a failed read.
  server_.script({{"method", "GET"},
                  {"path", pack_path},
                  {"body", pack.pack_bytes},
                  {"contentType", "application/octet-stream"},
                  {"cut", true}});
  auto reader = client_->download("room", pack.manifest);
  ASSERT_TRUE(reader) << reader.error();
  auto checked = check_pack_stream(pack.manifest, room_player_profile(), **reader, nullptr);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, RejectionKind::unavailable);
  EXPECT_TRUE(checked.error().detail.starts_with("The download was interrupted ("))
      << checked.error().detail;

  // Complete, but shorter than signed.
  const std::string half = pack.pack_bytes.substr(0, pack.pack_bytes.size() / 2);
  // The announced length matches the half that is sent, so the transfer has no reason to fail and
  // the shortage shows only against the manifest.
  server_.script({{"method", "GET"},
                  {"path", pack_path},
                  {"body", half},
                  {"contentType", "application/octet-stream"}});
  reader = client_->download("room", pack.manifest);
  ASSERT_TRUE(reader) << reader.error();
  checked = check_pack_stream(pack.manifest, room_player_profile(), **reader, nullptr);
  ASSERT_FALSE(checked);
  // The detail names both sizes: a signed size of 1000 with half of it sent would read "500 bytes
  // instead of 1000".
  EXPECT_EQ(checked.error().detail, std::to_string(half.size()) + " bytes instead of " +
                                        std::to_string(pack.manifest.size));
}

// The answer is held back for 60 seconds and the call has to give up after 300 milliseconds. No
// head has arrived by then, so the text is the one for a server that can't be reached.
TEST_F(ContentClientTest, TimeLimitCoversTheWholeCall) {
  ContentLimits limits;
  limits.total = std::chrono::milliseconds(300);
  use_headers(HttpHeaders{{"Authorization", "Bearer " + token_}, {"X-Quorin-Account", "account-1"}},
              limits);
  publish(1);
  // `{}` is not an envelope, so a limit that didn't work would still fail the test, a minute later
  // and with another message.
  server_.script({{"method", "GET"}, {"path", kLatestPath}, {"body", "{}"}, {"delayMs", 60'000}});
  auto envelope = client_->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_TRUE(envelope.error().starts_with("Could not reach the content server ("))
      << envelope.error();
}

// The limit keeps running while the body is read: a download still going when it passes is
// interrupted, however slowly its reader takes the bytes. The limit leaves the head time to come
// on a busy machine; the reader then waits until it has surely passed.
TEST_F(ContentClientTest, TimeLimitCutsOffASlowDownload) {
  ContentLimits limits;
  limits.total = std::chrono::seconds(2);
  use_headers(HttpHeaders{{"Authorization", "Bearer " + token_}, {"X-Quorin-Account", "account-1"}},
              limits);
  testing::SignedPackOptions options;
  options.pack.size = 3 * 1024 * 1024;  // more than the transfer buffers before it pauses
  const testing::SignedPack pack = publish(1, options);
  // Read just before the call. The 100 milliseconds added below make up for the gap between this
  // reading and the start of the client's own limit.
  const auto started = std::chrono::steady_clock::now();
  auto reader = client_->download("room", pack.manifest);
  ASSERT_TRUE(reader) << reader.error();
  // Nothing is read during the sleep, so part of the 3 MiB is still to come when the limit passes.
  // A small pack could have arrived whole by then and would pass the check.
  std::this_thread::sleep_until(started + limits.total + std::chrono::milliseconds(100));
  auto checked = check_pack_stream(pack.manifest, room_player_profile(), **reader, nullptr);
  ASSERT_FALSE(checked);
  // The same kind and wording as for a cut connection, so a caller can treat both alike.
  EXPECT_EQ(checked.error().kind, RejectionKind::unavailable);
  EXPECT_TRUE(checked.error().detail.starts_with("The download was interrupted ("))
      << checked.error().detail;
}

// Without the fixture certificate the client has no reason to accept the server's, and the
// connection fails. Building the client still succeeds, because the server isn't contacted until
// the first call.
TEST_F(ContentClientTest, UntrustedServerCannotBeReached) {
  auto client = new_content_client(address(), credentials_, std::nullopt);
  ASSERT_TRUE(client) << client.error();
  auto envelope = (*client)->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_TRUE(envelope.error().starts_with("Could not reach the content server ("))
      << envelope.error();
  // The headers travel with a request, so an empty log also shows that the token wasn't handed to
  // this server.
  EXPECT_TRUE(server_.requests().empty());
}

// The sign-in client as the content client's credentials: only a signed-in session with an
// account id, and no waiting message, sends anything.
TEST_F(ContentClientTest, SignInClientGivesTheHeadersOnlyWhenSignedIn) {
  publish(1);
  struct Case {
    const char* name;
    std::optional<Session> session;
    bool sent;
  };
  // The second and third sessions hold a token the server knows. What stops the request is
  // therefore the missing account id or the waiting message, decided on this side before anything
  // is sent.
  const Case cases[] = {
      {"no session", std::nullopt, false},
      {"no account id yet", Session{token_, 1, std::nullopt, std::nullopt, std::nullopt}, false},
      {"waiting", Session{token_, 1, "account-1", "player@example.test", "Wait for approval."},
       false},
      {"signed in", Session{token_, 1, "account-1", "player@example.test", std::nullopt}, true},
  };
  for (const Case& c : cases) {
    server_.clear_requests();
    auto stored = std::make_shared<testing::StoredSession>();
    // Filled before the sign-in client is built, so the session is there from its start.
    if (c.session) stored->text = saved_text(*c.session);
    auto store = std::make_unique<testing::MemorySessionStore>(stored);
    auto auth = new_auth_client(server_.origin(), std::move(store), server_.certificate());
    ASSERT_TRUE(auth) << auth.error();
    // The content client takes the sign-in client itself as its `Credentials`; the test keeps its
    // own share and asks it for the headers directly.
    auto client = new_content_client(address(), *auth, server_.certificate());
    ASSERT_TRUE(client) << client.error();
    auto headers = (*auth)->download_headers();
    if (c.sent) {
      ASSERT_TRUE(headers) << c.name << ": " << headers.error();
      // The bearer token first, then the account.
      EXPECT_EQ(*headers, (HttpHeaders{{"Authorization", "Bearer " + token_},
                                       {"X-Quorin-Account", "account-1"}}));
    }
    auto envelope = (*client)->latest("room");
    const auto log = server_.requests();
    if (!c.sent) {
      ASSERT_FALSE(envelope) << c.name;
      EXPECT_EQ(envelope.error(), kSignIn) << c.name;
      EXPECT_TRUE(log.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(envelope) << c.name << ": " << envelope.error();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["authorization"], "Bearer " + token_);
    EXPECT_EQ(log[0]["account"], "account-1");
  }
}

// Needs no server: `new_content_client` judges the address as text and makes no connection.
TEST(ContentClientConstruction, AddressAndCertificateRules) {
  struct Case {
    const char* address;
    bool accepted;
  };
  // The refused rows break the rule in different ways: no final `/`, the wrong scheme, a scheme in
  // capitals, and `https:/`, which ends well but is one character short of the prefix.
  const Case cases[] = {
      {"https://", true},  // the rule's own edge: nothing after the scheme, yet it ends in "/"
      {"https://127.0.0.1:8443/quorin/client/api/", true},
      {"https://127.0.0.1:8443/quorin/client/api", false},
      {"http://127.0.0.1:8443/", false},
      {"HTTPS://127.0.0.1:8443/", false},
      {"https:/", false},
      {"", false},
  };
  auto credentials = std::make_shared<FixedCredentials>(HttpHeaders{});
  for (const Case& c : cases) {
    auto client = new_content_client(c.address, credentials, std::nullopt);
    EXPECT_EQ(static_cast<bool>(client), c.accepted) << c.address;
    if (!c.accepted) {
      EXPECT_EQ(client.error(), "The content address must start with https:// and end with /.");
    }
  }
  // The address is a good one here, so the failure is the certificate's. A text that isn't PEM is
  // refused at construction, while leaving the certificate out is accepted.
  auto client = new_content_client("https://127.0.0.1:1/", credentials, std::string("not pem"));
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().starts_with("Fixture certificate: ")) << client.error();
}

// The client is built although nothing can answer it. The failure shows on the first call, with
// the same opening words as a time-out or an untrusted certificate.
TEST(ContentClientConstruction, ClosedPortCannotBeReached) {
  auto credentials = std::make_shared<FixedCredentials>(HttpHeaders{});
  // Port 1 on the loopback interface: nothing listens there.
  auto client = new_content_client("https://127.0.0.1:1/", credentials, std::nullopt);
  ASSERT_TRUE(client);
  auto envelope = (*client)->latest("room");
  ASSERT_FALSE(envelope);
  EXPECT_TRUE(envelope.error().starts_with("Could not reach the content server ("))
      << envelope.error();
}

}  // namespace
}  // namespace quorin::games
