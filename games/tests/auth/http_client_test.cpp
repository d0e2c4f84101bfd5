/*
 * Checks the HTTP client against a real local TLS server. Most tests queue a scripted answer, send
 * a request with a client that trusts only that server's certificate, and then look at the result
 * or at the server's request log. They pin down the line between an answer and a failure: a
 * response head counts as an answer even if its body is unusable, while timeouts, refused
 * redirects and failed trust are errors. The later tests vary the trusted roots, put a proxy that
 * hangs up in the way, and load certificates from text.
 */
#include "quorin/games/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "testing/fixture_server.h"

namespace quorin::games {
namespace {

using nlohmann::json;
using testing::FixtureServer;

// Shared starting point; tests change single fields. The total limit bounds how long a stuck
// request can hold up a test, and the body limit is the boundary that the body test measures
// against.
HttpSettings text_settings() {
  HttpSettings settings;
  settings.total_limit = std::chrono::seconds(10);
  settings.body_limit = 65'536;
  return settings;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Builds a fresh client for each call, so no connection or setting carries over between
  // requests. It trusts nothing but the fixture's certificate, which must be readable because the
  // result is dereferenced directly.
  HttpClient client(HttpSettings settings = text_settings()) const {
    return HttpClient(settings, *TrustedRoots::only_certificate(server_.certificate()));
  }
  HttpRequest get(const std::string& path) const {
    return HttpRequest{"GET", server_.origin() + path, {{"Accept", "application/json"}}, {}};
  }
  FixtureServer server_;
};

TEST_F(HttpClientTest, ReadsBodiesUpToTheLimitAsText) {
  struct Case {
    const char* name;
    json script;
    // No value means that the head arrived but the body could not be given as text, which is
    // different from an empty body.
    std::optional<std::string> body;
  };
  // 65'535 spaces and one digit make exactly the 65'536 bytes that text_settings() allows; the
  // next case adds one more space and must lose its body.
  const std::string at_limit = std::string(65'535, ' ') + "1";
  const Case cases[] = {
      {"at the limit", {{"body", at_limit}}, at_limit},
      {"one byte over", {{"body", at_limit + " "}}, std::nullopt},
      {"not UTF-8", {{"bodyHex", "7b22223a22ff227d"}}, std::nullopt},
      {"cut after the head", {{"body", "{\"id\":\"account-1\"}"}, {"cut", true}}, std::nullopt},
      {"empty", {{"body", ""}}, std::string()},
  };
  for (const Case& c : cases) {
    // The table is const, so the members common to all cases are added to a copy.
    json script = c.script;
    script["method"] = "GET";
    script["path"] = "/text";
    script["status"] = 200;
    server_.script(script);
    auto answer = client().send(get("/text"));
    // An unusable body does not fail the request: send() still succeeds and reports the status, as
    // checked next.
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text;
    EXPECT_EQ(answer->status, 200) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
    // Exactly one of the two is given: either a body, or a text saying why there is none.
    EXPECT_EQ(answer->body_error.empty(), c.body.has_value()) << c.name;
  }
}

TEST_F(HttpClientTest, ReturnsRedirectsAndErrorStatusesAsAnswers) {
  // All three carry a Location header, but only for 302 would a client act on it.
  for (int status : {302, 401, 500}) {
    server_.script({{"method", "GET"},
                    {"path", "/moved"},
                    {"status", status},
                    {"headers", {{"Location", server_.origin() + "/elsewhere"}}},
                    {"body", "{}"}});
    auto answer = client().send(get("/moved"));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, status);
  }
  // One request for each status; following the 302 would have added a fourth, to /elsewhere.
  EXPECT_EQ(server_.requests().size(), 3u) << "the redirect was not followed";
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToHttpsWhenAsked) {
  HttpSettings settings = text_settings();
  settings.max_redirects = 3;
  // The relative target is resolved against the https origin, so this redirect stays on https and
  // is followed.
  server_.script({{"method", "GET"},
                  {"path", "/moved"},
                  {"status", 302},
                  {"headers", {{"Location", "/here"}}}});
  server_.script({{"method", "GET"}, {"path", "/here"}, {"status", 200}, {"body", "arrived"}});
  auto followed = client(settings).send(get("/moved"));
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, "arrived");

  // The limit of three redirects is not reached here, so it is the scheme of the target that makes
  // the request fail.
  server_.script(
      {{"method", "GET"},
       {"path", "/moved"},
       {"status", 302},
       {"headers",
        {{"Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/here"}}}});
  EXPECT_FALSE(client(settings).send(get("/moved"))) << "a redirect to plain http";

  // The path redirects to itself and has to keep doing so past the limit of three, so that the
  // next redirect ends the request.
  server_.script({{"method", "GET"},
                  {"path", "/loop"},
                  {"status", 302},
                  {"headers", {{"Location", "/loop"}}},
                  {"times", 0}});
  auto looping = client(settings).send(get("/loop"));
  ASSERT_FALSE(looping);
  // The 302 answers did arrive, but running out of redirects is not reported as a status.
  EXPECT_FALSE(looping.error().status);
}

TEST_F(HttpClientTest, ErrorStatusesFailWhenConfiguredSo) {
  HttpSettings settings = text_settings();
  settings.error_statuses_fail = true;
  server_.script({{"method", "GET"}, {"path", "/missing"}, {"status", 404}});
  auto answer = client(settings).send(get("/missing"));
  ASSERT_FALSE(answer);
  // The status travels in the error, so a caller can still tell a 404 from a failed connection,
  // which has none.
  EXPECT_EQ(answer.error().status, 404);
}

TEST_F(HttpClientTest, SendsOnlyTheGivenHeadersAndBody) {
  const std::string large(4'000, 'x');  // large enough for libcurl to want "Expect"
  HttpRequest post{"POST",
                   server_.origin() + "/posted",
                   {{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}},
                   "\"" + large + "\""};
  // Nothing is scripted for these two paths. Any status counts as an answer here, and the test
  // cares only about what the server logged.
  ASSERT_TRUE(client().send(post));
  ASSERT_TRUE(client().send(get("/got")));
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["contentType"], "application/json");
  EXPECT_EQ(log[0]["authorization"], "Bearer t");
  EXPECT_EQ(log[0]["body"], "\"" + large + "\"");
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["accept"], "application/json");
  // The log gives null for a header that was not sent, so these show that the client adds neither
  // header on its own.
  EXPECT_EQ(log[1]["contentType"], nullptr);
  EXPECT_EQ(log[1]["authorization"], nullptr);
}

TEST_F(HttpClientTest, TimeLimitBeforeTheHeadIsAFailure) {
  HttpSettings settings = text_settings();
  // Long enough for the connection to be made on a busy machine, so that it is the wait for the
  // head that the limit cuts off.
  settings.total_limit = std::chrono::seconds(1);
  // The delay is far longer than the limit of one second, so the head cannot arrive in time.
  server_.script({{"method", "GET"}, {"path", "/slow"}, {"delayMs", 60'000}});
  auto answer = client(settings).send(get("/slow"));
  ASSERT_FALSE(answer);
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(answer.error().text.find("imed out"), std::string::npos) << answer.error().text;
}

TEST_F(HttpClientTest, RefusesEverythingButHttps) {
  HttpRequest plain = get("/x");
  // The port is the fixture's own, so something does listen there and a closed port cannot be the
  // reason for the failure.
  plain.url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/x";
  EXPECT_FALSE(client().send(plain));
  EXPECT_TRUE(server_.requests().empty());
}

// Both servers are genuine fixtures with certificates of their own; the client is given the root
// of one and talks to the other.
TEST(HttpClientTrust, RefusesAServerThatDoesNotChainToTheOnlyRoot) {
  FixtureServer trusted;
  FixtureServer other;
  HttpClient client(text_settings(), *TrustedRoots::only_certificate(other.certificate()));
  auto answer = client.send({"GET", trusted.origin() + "/x", {}, {}});
  ASSERT_FALSE(answer);
  // The handshake fails before any HTTP is sent, so the server has nothing to log.
  EXPECT_TRUE(trusted.requests().empty());
}

TEST(HttpClientTrust, PublicRootsDoNotTrustTheFixture) {
  FixtureServer server;
  HttpClient client(text_settings(), TrustedRoots::public_roots());
  EXPECT_FALSE(client.send({"GET", server.origin() + "/x", {}, {}}));
}

TEST(HttpClientTrust, RefusesACertificateForAnotherHost) {
  // The server's certificate is the trusted root here, so the chain holds and the mismatched name
  // alone must cause the refusal.
  FixtureServer server({{"--names", "DNS:elsewhere.test"}});
  HttpClient client(text_settings(), *TrustedRoots::only_certificate(server.certificate()));
  auto answer = client.send({"GET", server.origin() + "/x", {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientTrust, AcceptsLocalhostFromTheDefaultNames) {
  FixtureServer server;
  HttpClient client(text_settings(), *TrustedRoots::only_certificate(server.certificate()));
  auto answer =
      client.send({"GET", "https://localhost:" + std::to_string(server.port()) + "/x", {}, {}});
  ASSERT_TRUE(answer) << answer.error().text;
  // Even a 404 proves the point: the handshake for this name succeeded and the request reached the
  // server.
  EXPECT_EQ(answer->status, 404);
}

TEST(HttpClientTrust, AClosedPortIsAFailure) {
  FixtureServer server;
  // Taken before the stop, so the request goes to a port that was just in use and now has no
  // listener.
  const std::string origin = server.origin();
  const std::string certificate = server.certificate();
  server.stop();
  HttpClient client(text_settings(), *TrustedRoots::only_certificate(certificate));
  auto answer = client.send({"GET", origin + "/x", {}, {}});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().text.empty());
}

// A proxy that agrees to open a tunnel and then hangs up before any TLS: its own
// "200 Connection established" must not pass for the server's answer.
class HangingUpProxy {
 public:
  // The port is left at 0 so that the system picks a free one, which getsockname() then reads
  // back. If any step fails, the thread is never started, and the destructor allows for that.
  HangingUpProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no socket for the proxy";
      return;
    }
    port_ = ntohs(address.sin_port);
    // Serves a single connection and then ends.
    thread_ = std::thread([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      std::string request;
      char buffer[512];
      // The blank line ends the CONNECT request. Searching all the text gathered so far finds it
      // even when it is split between two reads.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(peer, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      {
        // Stored before the proxy answers, so by the time the client sees the tunnel close,
        // request() returns the whole text.
        std::lock_guard lock(mutex_);
        request_ = request;
      }
      const std::string agreed = "HTTP/1.1 200 Connection established\r\n\r\n";
      static_cast<void>(write(peer, agreed.data(), agreed.size()));
      // Closing right after the agreement leaves the client waiting for a TLS handshake that never
      // comes.
      close(peer);
    });
  }
  ~HangingUpProxy() {
    // Wakes the thread if it is still waiting in accept(); without this the join would hang when
    // no client ever connected. The socket is closed after the join, so the thread never uses a
    // closed descriptor.
    shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::uint16_t port() const { return port_; }
  // What the client sent the proxy.
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  std::mutex mutex_;
  std::string request_;  // mutex_
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Sets one environment variable for the life of the object.
class ScopedVariable {
 public:
  // A null value removes the variable. The old value is copied because setenv() may invalidate the
  // pointer from getenv(). The name is kept as a pointer, so it must outlive the object, as a
  // string literal does.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // No old value means that the variable was not set before, so it is removed again and not left
    // empty.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClientProxy, ATunnelThatClosesIsAFailureNotAnAnswer) {
  HangingUpProxy proxy;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  // libcurl reads its proxy from the environment, in either spelling. The others are unset so that
  // settings of the machine can neither choose another proxy nor exempt the host.
  const ScopedVariable https_proxy("https_proxy", address.c_str());
  const ScopedVariable upper_https_proxy("HTTPS_PROXY", nullptr);
  const ScopedVariable no_proxy("no_proxy", nullptr);
  const ScopedVariable upper_no_proxy("NO_PROXY", nullptr);
  HttpClient client(text_settings(), TrustedRoots::public_roots());
  // The name need not resolve: the client hands it to the proxy, which never looks it up.
  auto answer = client.send({"GET", "https://quorin.example/x", {}, {}});
  ASSERT_FALSE(answer) << "status " << answer->status;
  EXPECT_FALSE(answer.error().text.empty());
  // Proves that the request went by way of the proxy, with 443 filled in as the default https
  // port.
  EXPECT_TRUE(proxy.request().starts_with("CONNECT quorin.example:443 ")) << proxy.request();
}

TEST(TrustedRootsTest, ReadsOneCertificateOrSaysWhyNot) {
  FixtureServer server;
  auto roots = TrustedRoots::only_certificate(server.certificate());
  ASSERT_TRUE(roots);
  EXPECT_TRUE(roots->is_fixture());
  // The text is kept unchanged, byte for byte.
  EXPECT_EQ(roots->pem(), server.certificate());
  // Three ways to fail: no text, text without a PEM block, and a well-formed PEM block whose
  // content is no certificate.
  for (const char* text : {"", "not a certificate",
                           "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    auto refused = TrustedRoots::only_certificate(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_FALSE(refused.error().empty());
  }
  EXPECT_FALSE(TrustedRoots::public_roots().is_fixture());
  EXPECT_NE(TrustedRoots::public_roots().pem().find("-----BEGIN CERTIFICATE-----"),
            std::string::npos);
}

}  // namespace
}  // namespace quorin::games
