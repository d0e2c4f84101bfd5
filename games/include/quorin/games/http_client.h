// The blocking HTTP client of the game library, over libcurl. Each client is configured once
// (time limits, redirects, error statuses, body limit, trusted roots); every request is https
// only, with peer and host verification always on. Headers and tokens are never logged.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorin/games/trusted_roots.h"
#include "quorin/platform/result.h"

namespace quorin::games {

struct HttpSettings {
  // The whole call, from connecting until the answer's body has been read.
  std::chrono::milliseconds total_limit{30'000};
  // Connecting alone; nothing means libcurl's default.
  std::optional<std::chrono::milliseconds> connect_limit;
  // Redirects followed; 0 returns a 3xx answer as the answer.
  long max_redirects = 0;
  // A status of 400 or above is a failure instead of an answer.
  bool error_statuses_fail = false;
  // The most bytes of body read as text; a longer body reads as none. Nothing: no limit.
  std::optional<std::size_t> body_limit;
};

struct HttpRequest {
  // "GET" sends a GET, anything else a POST.
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // A POST's body; nothing sends an empty one.
  std::optional<std::string> body;
};

struct HttpAnswer {
  std::uint16_t status = 0;
  // The body as text; nothing when it was longer than the limit, was not UTF-8, or could not be
  // read whole (the connection failed after the answer's head).
  std::optional<std::string> body;
  // Why there is no body, in the HTTP client's words.
  std::string body_error;
};

struct HttpFailure {
  // The HTTP client's own error text.
  std::string text;
  // The status, when the failure is an error status (error_statuses_fail).
  std::optional<std::uint16_t> status;
};

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// A fresh easy handle set up with `settings` and `roots`: https only (redirects too), peer and
// host verification on, libcurl's compiled-in CA file and path cleared so that `roots` are the
// only roots, no signals, no progress meter, no verbose output, and a proxy's own tunnel head
// kept from the header callback (it is not the server's answer). The caller adds the address,
// method, headers and callbacks. Used as it is by the streamed downloads on a multi handle.
Result<EasyHandle, std::string> new_easy_handle(const HttpSettings& settings,
                                                const TrustedRoots& roots);

// Sends one request and reads its answer: the HttpClient over the network, or, in a test or a
// fuzz target, answers made up in memory.
class HttpSender {
 public:
  virtual ~HttpSender() = default;
  virtual Result<HttpAnswer, HttpFailure> send(const HttpRequest& request) const = 0;
};

// Thread-safe: requests may be sent from several threads at once, each on its own handle.
class HttpClient final : public HttpSender {
 public:
  HttpClient(HttpSettings settings, TrustedRoots roots)
      : settings_(std::move(settings)), roots_(std::move(roots)) {}

  const HttpSettings& settings() const { return settings_; }
  const TrustedRoots& roots() const { return roots_; }

  // Blocks until the answer has been read or the request failed. A failure after the answer's
  // head (a cut connection, a body over the limit, the time limit) is an answer without a body,
  // not a failure.
  Result<HttpAnswer, HttpFailure> send(const HttpRequest& request) const override;

 private:
  HttpSettings settings_;
  TrustedRoots roots_;
};

}  // namespace quorin::games
