// The fixture website that the application's website tab is tested against, spoken to as a
// plain client: its gateway sign-in, pages, session and approval endpoints, on both listeners.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/fixture_server.h"

namespace quorin::games {
namespace {

using nlohmann::json;
using testing::ControlAnswer;
using testing::FixtureServer;

// What one request brought back. The code tells whether the transfer itself worked; the status
// stays 0 when no HTTP response arrived.
struct SiteAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string location;
  std::string set_cookie;
  std::string body;
  // Parsing does not throw: a body that is not JSON gives a discarded value, which fails the
  // comparison in the test instead of ending it with an exception.
  json value() const { return json::parse(body, nullptr, false); }
};

// libcurl may deliver one body in several pieces, so each is appended. Returning fewer bytes than
// were given would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// libcurl calls this once for each header line, line ending included. The names are matched in
// exactly this spelling, and a repeated header overwrites the earlier value.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<SiteAnswer*>(user);
  const std::string line(data, size * count);
  // Takes what follows the header's name and strips the CR and LF. The lengths passed below count
  // the name, colon and space: 10 for "Location: " and 12 for "Set-Cookie: ".
  const auto value = [&line](std::size_t name_length) {
    std::string text = line.substr(name_length);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
  };
  if (line.starts_with("Location: ")) answer->location = value(10);
  if (line.starts_with("Set-Cookie: ")) answer->set_cookie = value(12);
  return size * count;
}

// A browser-less visitor of the website: one request, its cookie given by hand, no redirect
// followed.
class Visitor {
 public:
  Visitor(const FixtureServer& server, std::string address)
      : pem_(server.certificate()), base_(std::move(address)) {
    base_.resize(base_.find("/quorin/"));
  }

  SiteAnswer send(const std::string& method, const std::string& path,
                  const std::string& body = {}) const {
    SiteAnswer answer;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    CURL* h = handle.get();
    const std::string url = base_ + path;
    // CURL_BLOB_COPY makes libcurl take its own copy of the certificate, so nothing is written
    // through the const_cast.
    curl_blob blob{const_cast<char*>(pem_.data()), pem_.size(), CURL_BLOB_COPY};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Makes the fixture's own certificate the trusted authority, without which the https listener
    // would fail verification. It has no effect over plain http.
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
    // This sets only the method's name in the request line; a body is sent because of the POST
    // options below, so a body passed with another method is ignored.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!cookie.empty()) curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      // The explicit size makes an empty body a valid POST of zero bytes. libcurl keeps only a
      // pointer to the text set below, which the caller's string outlives.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    // The result is stored, not asserted, since one test expects the transfer to fail.
    answer.code = curl_easy_perform(h);
    // libcurl does not copy the header list, so it may be freed only once the transfer is over.
    curl_slist_free_all(headers);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
  }

  // Signs in at the gateway and keeps the session cookie.
  void sign_in(const std::string& query) {
    const SiteAnswer answer = send("GET", "/cdn-cgi/access/login?" + query);
    // This leaves sign_in() only: the calling test continues, with the cookie unchanged.
    ASSERT_EQ(answer.status, 302);
    EXPECT_EQ(answer.location, "/quorin/");
    EXPECT_NE(answer.set_cookie.find("HttpOnly"), std::string::npos) << answer.set_cookie;
    // Keeps the name and value and drops the attributes, which a client does not send back: "s=1;
    // Path=/; HttpOnly" becomes "s=1".
    cookie = answer.set_cookie.substr(0, answer.set_cookie.find(';'));
  }

  // Sent with each request unless empty, which means signed out. It is public so that a test can
  // compare it with what the server logged.
  std::string cookie;

 private:
  std::string pem_;
  std::string base_;
};

// Runs each test below against both listeners: the parameter is false for http and true for https.
class FixtureWebsite : public ::testing::TestWithParam<bool> {
 protected:
  FixtureWebsite()
      : visitor_(server_, GetParam() ? server_.website_https() : server_.website_http()) {}

  // Must stay declared before the visitor, whose constructor asks the server for its certificate
  // and address.
  FixtureServer server_;
  Visitor visitor_;
};

// Walks one visitor through a whole visit: sent to the gateway, signed in, shown the page and
// session, signed out. The order matters, as each step relies on the cookie state left by the one
// before.
TEST_P(FixtureWebsite, SignsInAtTheGatewayServesItsPagesAndSignsOut) {
  ASSERT_TRUE(server_.running());
  SiteAnswer answer = visitor_.send("GET", "/quorin/");
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.location, "/cdn-cgi/access/login");
  answer = visitor_.send("GET", "/cdn-cgi/access/login");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Sign in to Quorin"), std::string::npos);

  visitor_.sign_in("id=account-1&email=player@example.test");
  answer = visitor_.send("GET", "/quorin/?work=prevent");
  EXPECT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("id=\"app-host\""), std::string::npos);
  EXPECT_NE(answer.body.find("player@example.test"), std::string::npos);
  for (const char* id :
       {"link-site", "link-service", "link-elsewhere", "link-localhost", "link-mailto", "link-data",
        "link-blank", "button-open", "link-logout", "link-logout-query", "link-logout-slash"}) {
    EXPECT_NE(answer.body.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
  }
  EXPECT_NE(answer.body.find(server_.origin() + "/"), std::string::npos);
  EXPECT_EQ(visitor_.send("GET", "/quorin/?host=none").body.find("app-host\">"), std::string::npos);

  answer = visitor_.send("GET", "/quorin/api/session");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.value(), json({{"email", "player@example.test"}, {"id", "account-1"}}));

  answer = visitor_.send("GET", "/cdn-cgi/access/logout");
  EXPECT_EQ(answer.status, 302);
  EXPECT_EQ(answer.location, "/cdn-cgi/access/login");
  EXPECT_NE(answer.set_cookie.find("Max-Age=0"), std::string::npos);
  // The visitor does not act on Max-Age=0 and still sends its old cookie, so this redirect shows
  // that the server ended the session itself and did not just ask the browser to forget it.
  answer = visitor_.send("GET", "/quorin/api/session");
  EXPECT_EQ(answer.status, 302) << "the old cookie no longer holds a session";
  EXPECT_EQ(answer.location, "/cdn-cgi/access/login");
}

// Covers the full device link: the client starts it and gets a code and a secret, a signed-in
// visitor approves the code on the website, and the client then trades both for a token.
TEST_P(FixtureWebsite, ApprovesADeviceLinkForTheSessionsAccount) {
  const ControlAnswer start =
      server_.request("POST", "/quorin/client/login/start",
                      {{"client", "Quorin for Windows"}, {"kind", "windows"}});
  ASSERT_EQ(start.status, 201);
  const std::string code = start.body["code"];
  const std::string approval = json({{"code", code}}).dump();

  // The refused attempt must not use up the code, since the same approval succeeds further down.
  EXPECT_EQ(visitor_.send("POST", "/quorin/api/client/login/approve", approval).status, 302)
      << "signed out";
  visitor_.sign_in("id=account-2&email=other@example.test");
  EXPECT_EQ(visitor_.send("POST", "/quorin/api/client/login/approve", R"({"code":"NOPE"})").status,
            404);
  const SiteAnswer answer = visitor_.send("POST", "/quorin/api/client/login/approve", approval);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.value(), json::object());

  // The secret came with the answer to the start request and never passed through the website, so
  // approving a code does not by itself yield the token.
  const ControlAnswer token = server_.request("POST", "/quorin/client/login/token",
                                              {{"code", code}, {"secret", start.body["secret"]}});
  ASSERT_EQ(token.status, 200);
  const ControlAnswer sessions = server_.request("GET", "/control/sessions");
  ASSERT_EQ(sessions.body.size(), 1u);
  // The client never named an account; this one comes from the visitor who approved the code.
  EXPECT_EQ(sessions.body[0]["id"], "account-2");
  EXPECT_EQ(sessions.body[0]["email"], "other@example.test");
}

TEST_P(FixtureWebsite, AWaitingAccountIsRefusedWithItsMessage) {
  // The plus sign stands for a space in a query, so the message is expected back as "Not yet".
  visitor_.sign_in("id=account-1&email=player@example.test&waiting=Not+yet");
  SiteAnswer answer = visitor_.send("GET", "/quorin/api/session");
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.value()["waiting"], "Not yet");
  EXPECT_TRUE(answer.value()["error"].is_string());
  // No login was started with this code, yet the answer is 403 and not 404: the waiting account is
  // turned away before the code is looked up.
  answer = visitor_.send("POST", "/quorin/api/client/login/approve", R"({"code":"ABCD"})");
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.value()["waiting"], "Not yet");
}

TEST_P(FixtureWebsite, SharesTheLogAndScriptedAnswersButNotTheControlInterface) {
  visitor_.sign_in("id=account-1&email=player@example.test");
  server_.script({{"method", "GET"},
                  {"path", "/quorin/api/session"},
                  {"status", 500},
                  {"json", {{"error", "scripted"}}}});
  // The script serves one request, so the second one reaches the real route and finds the session.
  EXPECT_EQ(visitor_.send("GET", "/quorin/api/session").status, 500);
  EXPECT_EQ(visitor_.send("GET", "/quorin/api/session").status, 200);
  EXPECT_EQ(visitor_.send("GET", "/control/requests").status, 404);
  // On this listener the path is just an unknown page, so the server has to be still running
  // afterwards.
  EXPECT_EQ(visitor_.send("POST", "/control/stop").status, 404);
  EXPECT_TRUE(server_.running());

  const auto log = server_.requests();
  ASSERT_GE(log.size(), 3u);
  // Entry 0 is the sign-in, so entry 1 is the request that got the scripted 500.
  const json& entry = log[1];
  EXPECT_EQ(entry["path"], "/quorin/api/session");
  EXPECT_EQ(entry["cookie"], visitor_.cookie);
  EXPECT_TRUE(entry["host"].is_string());
  EXPECT_TRUE(entry.contains("origin"));
  EXPECT_TRUE(entry.contains("secFetchSite"));
  // Control requests on the service's own listener stay out of the log, but here they were
  // ordinary requests answered with 404, so they are in it.
  EXPECT_EQ(log.back()["path"], "/control/stop");
}

TEST_P(FixtureWebsite, ClosingTheWebsiteLeavesTheServiceRunning) {
  visitor_.sign_in("id=account-1&email=player@example.test");
  server_.close_website();
  // With the listener closed there is no HTTP answer at all, so the transfer code is checked and
  // not a status.
  EXPECT_NE(visitor_.send("GET", "/quorin/api/session").code, CURLE_OK);
  // A 401 is the service's normal answer without a session, which proves that it still responds.
  EXPECT_EQ(server_.request("GET", "/quorin/client/api/session").status, 401);
}

// The last argument names the two runs, so a failure shows "http" or "https" in place of an index.
INSTANTIATE_TEST_SUITE_P(Listeners, FixtureWebsite, ::testing::Values(false, true),
                         [](const auto& listener) { return listener.param ? "https" : "http"; });

TEST(FixtureWebsiteFile, NamesTheChosenListenerInFixtureJson) {
  FixtureServer plain;
  EXPECT_EQ(plain.website(), plain.website_http());
  EXPECT_TRUE(plain.website().starts_with("http://127.0.0.1:")) << plain.website();
  // The tests above reach both listeners of a server started without options; this option decides
  // which of them website() gives.
  FixtureServer tls({{"--website", "https"}});
  EXPECT_EQ(tls.website(), tls.website_https());
  EXPECT_TRUE(tls.website().starts_with("https://127.0.0.1:")) << tls.website();
  EXPECT_TRUE(tls.website().ends_with("/quorin/"));
}

}  // namespace
}  // namespace quorin::games
