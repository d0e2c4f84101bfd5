/*
 * Plays a website behind a sign-in gateway, with accounts remembered by cookie. The sign-in page
 * files an account under a fresh token and sets the cookie; pages, the session query and the
 * approval look it up and redirect to the sign-in page when there is none. An approval passes the
 * cookie's account to the sign-in service through a function in the options, which is how a
 * browser completes a device link. These sessions are separate from the bearer sessions of that
 * service. Switches in a page's address change its content and behaviour for tests.
 */
#include "website_routes.h"

#include <openssl/rand.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorin::fixture {
namespace {

// Used to set, read and clear the cookie, which must agree on the name.
constexpr char kCookieName[] = "quorin_site";
// The form in sign_in_page spells this path out in its action, so the two must change together.
constexpr char kSignInPath[] = "/cdn-cgi/access/login";
constexpr char kWaitingError[] = "Your account is waiting for approval by the Quorin team.";

// Gives "site-" and 36 digits. The prefix means no token is empty, so a request without the cookie
// finds no session.
std::string session_token() {
  unsigned char raw[18];
  RAND_bytes(raw, sizeof raw);
  static const char digits[] = "0123456789abcdef";
  std::string text = "site-";
  for (const unsigned char byte : raw) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// Works character by character, so the ampersands it writes are not escaped again. Both kinds of
// quote are covered, which lets the result stand inside attribute values as well as in text.
std::string html_escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The value of one cookie in the request's Cookie header, or empty.
std::string cookie_value(const httplib::Request& request, const std::string& name) {
  // Walks the pairs between semicolons; the first match wins. In "a=1; quorin_site=site-9" the
  // first pair ends at index 3, the next starts at 4, and its leading space is skipped. Comparing
  // with the equals sign included keeps a cookie named "quorin_site2" from matching.
  const std::string header = request.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    // The last pair has no semicolon; `at` then lands past the end and the loop stops.
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? std::string() : pair.substr(first);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// The port the request was sent to, from its Host header.
std::string request_port(const httplib::Request& request) {
  const std::string host = request.get_header_value("Host");
  const std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? std::string() : host.substr(colon + 1);
}

// The callers pass paths without a host, so the browser stays on the listener it asked, http or
// https.
void redirect(httplib::Response& response, const std::string& location) {
  response.status = 302;
  response.set_header("Location", location);
  response.set_content("", "text/plain");
}

// An absent switch and an empty one read the same; where the difference counts, has_param is asked
// instead.
std::string switch_value(const httplib::Request& request, const char* name) {
  return request.has_param(name) ? request.get_param_value(name) : std::string();
}

constexpr char kStyle[] = R"(<style>
body { font-family: sans-serif; margin: 24px 32px; background: #f4f1ea; color: #1f1f1f; }
h1 { font-size: 22px; margin: 0 0 12px; }
#app-host { background: #fff; border: 1px solid #b9b2a3; padding: 10px 14px; margin-bottom: 14px; }
.note { color: #5a5a5a; font-size: 13px; }
ul { line-height: 1.7; padding-left: 20px; }
label { display: block; margin: 6px 0; }
label span { display: inline-block; width: 72px; }
input, button { font: inherit; padding: 2px 6px; }
</style>)";

// The page's own behaviour: the switches of its address.
constexpr char kPageScript[] = R"(<script>
(() => {
  const params = new URLSearchParams(location.search);
  const work = params.get("work");
  if (work === "prevent") addEventListener("beforeunload", (event) => event.preventDefault());
  if (work === "return") window.onbeforeunload = () => "Your message is not sent yet.";
  if (work === "returnValue") {
    addEventListener("beforeunload", (event) => { event.returnValue = "Your edits are still saving."; });
  }
  if (work === "busy") {
    addEventListener("beforeunload", () => { const end = Date.now() + 6000; while (Date.now() < end) {} });
  }
  if (params.get("host") === "late") {
    setTimeout(() => {
      const host = document.createElement("div");
      host.id = "app-host";
      host.textContent = "The workspace arrived late.";
      document.body.prepend(host);
    }, 2000);
  }
  if (params.get("spoof") === "1") {
    const fake = { done: true, status: 200, id: "spoofed", email: "spoofed@example.test" };
    const body = JSON.stringify({ id: fake.id, email: fake.email });
    window.fetch = () => Promise.resolve(new Response(body, {
      status: 200, headers: { "Content-Type": "application/json" } }));
    window.__quorin_app_0_0 = Object.assign({}, fake);
    setInterval(() => {
      for (const name of Object.getOwnPropertyNames(window)) {
        if (name.startsWith("__quorin_app_")) window[name] = Object.assign({}, fake);
      }
    }, 10);
  }
})();
</script>)";

// Only the presence of `waiting` is tested, so even an empty message makes the account wait.
struct SiteAccount {
  std::string id;
  std::string email;
  std::optional<std::string> waiting;
};

// Holds a reference to the service, which must outlive it. After construction only sessions_
// changes, so the options are read without the lock.
class Website {
 public:
  Website(FixtureService& service, WebsiteOptions options)
      : service_(service), options_(std::move(options)) {}

  // Plays two parts at one address. With both "id" and "email" it signs in whatever account they
  // name; with either missing or empty it shows the form, whose submission comes back here as a
  // GET with both filled in.
  void sign_in_page(const httplib::Request& request, httplib::Response& response) {
    const std::string id = switch_value(request, "id");
    const std::string email = switch_value(request, "email");
    if (!id.empty() && !email.empty()) {
      SiteAccount account{id, email, std::nullopt};
      // Asks has_param so that an empty "waiting" still counts.
      if (request.has_param("waiting")) account.waiting = request.get_param_value("waiting");
      const std::string token = session_token();
      {
        std::lock_guard lock(mutex_);
        sessions_[token] = account;
      }
      // remember=1: a cookie kept on disk across restarts, as the real gateway's is.
      const std::string kept = switch_value(request, "remember") == "1" ? "; Max-Age=2592000" : "";
      // Path=/ is needed because the cookie is set under "/cdn-cgi/" but read under "/quorin/".
      // HttpOnly hides it from the page's scripts. Without remember=1 there is no Max-Age, and the
      // cookie ends with the browser's session.
      response.set_header("Set-Cookie", std::string(kCookieName) + "=" + token +
                                            "; Path=/; HttpOnly; SameSite=Lax" + kept);
      redirect(response, "/quorin/");
      return;
    }
    std::string page =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Sign in - Quorin</title>";
    page += kStyle;
    page += R"(</head><body><h1>Sign in to Quorin</h1>
<p class="note">The access gateway of the fixture website.</p>
<form id="sign-in" method="get" action="/cdn-cgi/access/login">
<label><span>Account</span> <input name="id" value=")";
    page += html_escape(kOwnAccountId);
    page += R"("></label>
<label><span>E-mail</span> <input name="email" value=")";
    page += html_escape(kOwnAccountEmail);
    page += R"("></label>
<button type="submit">Sign in</button>
</form></body></html>)";
    response.set_content(page, "text/html; charset=utf-8");
  }

  // Ends the session on the server as well as in the browser, so a kept copy of the cookie no
  // longer signs anyone in. Without a session it still clears the cookie and redirects.
  void logout(const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      sessions_.erase(cookie_value(request, kCookieName));
    }
    // A browser replaces a cookie only when name and path match those it was set with; Max-Age=0
    // then drops it at once.
    response.set_header("Set-Cookie",
                        std::string(kCookieName) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    redirect(response, kSignInPath);
  }

  // A waiting account gets the page like any other; it is session and approve that answer it with
  // 403.
  void page(const httplib::Request& request, httplib::Response& response) {
    const auto account = find(request);
    if (!account) {
      redirect(response, kSignInPath);
      return;
    }
    const std::string host = switch_value(request, "host");
    const std::string port = request_port(request);
    std::string page =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Quorin</title>";
    page += kStyle;
    // The script reads the address in the browser, so "work", "spoof" and the late host need no
    // branch here, while host=none and slow=1 are settled on the server. It runs in the head,
    // before there is a body; the late host is added from a timer two seconds on.
    page += kPageScript;
    page += "</head><body><h1>Quorin</h1>\n";
    // With "none" the element stays out; with "late" the script adds one of its own. Any other
    // value, or no switch, puts it in from the start.
    if (host != "none" && host != "late") {
      page += "<div id=\"app-host\">Signed in as <strong id=\"email\">" +
              html_escape(account->email) + "</strong> (<span id=\"account\">" +
              html_escape(account->id) + "</span>)</div>\n";
    }
    // The path comes from the request and the route takes almost any ending, so it is escaped.
    page += "<p class=\"note\">" + html_escape(request.path) +
            (request.params.empty() ? "" : " with switches") + "</p>\n<ul>\n";
    // Escapes `href` and `text`, but `id` and `extra` go in as they are and must be fixed text fit
    // for markup. The browser undoes the escaping, so the data link keeps its inner tags.
    const auto link = [&page](const std::string& id, const std::string& href,
                              const std::string& text, const std::string& extra = "") {
      page += "<li><a id=\"" + id + "\" href=\"" + html_escape(href) + "\"" + extra + ">" +
              html_escape(text) + "</a></li>\n";
    };
    link("link-site", "/quorin/games", "Another page of the site");
    link("link-service", options_.service_origin + "/", "The service on its own port");
    link("link-elsewhere", "https://elsewhere.test/", "Another site");
    link("link-localhost", "http://localhost:" + port + "/quorin/", "This site under localhost");
    link("link-mailto", "mailto:player@example.test", "Write an e-mail");
    link("link-data", "data:text/html,<p>inline</p>", "An inline page");
    link("link-blank", "https://elsewhere.test/new-window", "A link for a new window",
         " target=\"_blank\"");
    link("link-logout", "/cdn-cgi/access/logout", "Sign out");
    // The query is not part of the request's path, so this asks for the same path as the link
    // above, whereas the next one differs by its slash.
    link("link-logout-query", "/cdn-cgi/access/logout?return=1", "Sign out with a query");
    link("link-logout-slash", "/cdn-cgi/access/logout/", "Not a sign-out (trailing slash)");
    page +=
        "</ul>\n<button id=\"button-open\" "
        "onclick=\"window.open('https://elsewhere.test/opened')\">Open a window</button>\n";
    // The browser's load event waits for this image, which slow_image keeps back.
    if (switch_value(request, "slow") == "1") {
      page += "<img id=\"slow\" alt=\"\" width=\"1\" height=\"1\" src=\"/quorin/slow.png\">\n";
    }
    page += "</body></html>\n";
    response.set_content(page, "text/html; charset=utf-8");
  }

  // Kept back so that the page never finishes loading while a test looks at it.
  void slow_image(httplib::Response& response) {
    // Waits through the service instead of sleeping, so that a stopping server is not held up for
    // the full 20 seconds.
    service_.wait_unless_ending(std::chrono::seconds(20));
    response.status = 404;
    response.set_content("", "image/png");
  }

  // Without a session this redirects like a page instead of answering 401. For a waiting account
  // "error" is a fixed text and "waiting" carries the account's own message.
  void session(const httplib::Request& request, httplib::Response& response) {
    const auto account = find(request);
    if (!account) {
      redirect(response, kSignInPath);
    } else if (account->waiting) {
      answer_json(response, 403, {{"error", kWaitingError}, {"waiting", *account->waiting}});
    } else {
      answer_json(response, 200, {{"id", account->id}, {"email", account->email}});
    }
  }

  // The account comes from the cookie; the body supplies only the code. A waiting account is
  // turned away before the body is read.
  void approve(const httplib::Request& request, httplib::Response& response) {
    const auto account = find(request);
    if (!account) {
      redirect(response, kSignInPath);
      return;
    }
    if (account->waiting) {
      answer_json(response, 403, {{"error", kWaitingError}, {"waiting", *account->waiting}});
      return;
    }
    const Json body = request_json(request);
    // A body that is not an object, or a code that is missing or not text, becomes an empty code
    // and ends in the 404 below instead of a conversion error.
    const std::string code =
        body.is_object() && body.contains("code") && body["code"].is_string() ? body["code"] : "";
    // The null leaves the new device session not waiting. No lock of this class is held here, so
    // it does not nest with the one the approval takes.
    if (!options_.approve(code, {account->id, account->email, nullptr})) {
      answer_json(response, 404, {{"error", "This sign-in code is not known."}});
      return;
    }
    answer_json(response, 200, Json::object());
  }

  void addresses(httplib::Response& response) const {
    answer_json(response, 200,
                {{"http", options_.http_address}, {"https", options_.https_address}});
  }

  void close(httplib::Response& response) const {
    // Closes the website's listeners only. The control request came in on the service's own
    // listener, so the answer can still go out.
    options_.close();
    answer_json(response, 200, Json::object());
  }

 private:
  // Returns a copy, so callers can use the account after the lock is released, even if a logout
  // erases the session meanwhile.
  std::optional<SiteAccount> find(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(cookie_value(request, kCookieName));
    if (found == sessions_.end()) return std::nullopt;
    return found->second;
  }

  FixtureService& service_;
  WebsiteOptions options_;
  std::mutex mutex_;
  std::map<std::string, SiteAccount> sessions_;  // mutex_, by cookie value
};

}  // namespace

// The handlers share ownership of the site, which keeps it alive after this returns. The page
// pattern takes "/quorin/" and "/quorin/games", but its lookahead leaves out "/quorin/client/..."
// and "/quorin/api/...", so an unknown path there is not answered with a page.
void add_website_routes(FixtureService& service, WebsiteOptions options) {
  auto site = std::make_shared<Website>(service, std::move(options));
  using Request = httplib::Request;
  using Response = httplib::Response;
  service.add_route("GET", kSignInPath, [site](const Request& request, Response& response) {
    site->sign_in_page(request, response);
  });
  service.add_route(
      "GET", "/cdn-cgi/access/logout",
      [site](const Request& request, Response& response) { site->logout(request, response); });
  service.add_route(
      "GET", "/quorin/api/session",
      [site](const Request& request, Response& response) { site->session(request, response); });
  service.add_route(
      "POST", "/quorin/api/client/login/approve",
      [site](const Request& request, Response& response) { site->approve(request, response); });
  // The page pattern below matches this path too; the image is reached because exact routes go
  // first.
  service.add_route("GET", "/quorin/slow.png",
                    [site](const Request&, Response& response) { site->slow_image(response); });
  // Every other page of the site; the service's own paths and the site's endpoints excepted.
  service.add_pattern_route(
      "GET", "/quorin/(?!client/|api/).*",
      [site](const Request& request, Response& response) { site->page(request, response); });
  service.add_route("GET", "/control/website",
                    [site](const Request&, Response& response) { site->addresses(response); });
  service.add_route("POST", "/control/website/close",
                    [site](const Request&, Response& response) { site->close(response); });
}

}  // namespace quorin::fixture
