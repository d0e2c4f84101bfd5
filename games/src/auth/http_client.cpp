/*
 * Sends one HTTPS request through libcurl and returns an answer or a failure. HttpClient::send
 * gets a new handle for each call from new_easy_handle, which sets the protocol, certificate,
 * redirect and time rules, and then adds the URL, headers and body. While curl_easy_perform runs,
 * the callbacks feed header lines and body pieces into the Exchange. Afterwards send combines the
 * curl code, the status and the Exchange to choose the result.
 */
#include "quorin/games/http_client.h"

#include <mutex>
#include <string_view>

#include "http_answer.h"

namespace quorin::games {
namespace {

// Handles may be made on several threads; call_once lets one of them run the global setup while
// the others wait for it to finish.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// What the callbacks learn while one request runs.
struct Exchange {
  Exchange(bool follows_redirects, std::optional<std::size_t> body_limit)
      : head(follows_redirects), body(body_limit) {}
  AnswerHead head;
  AnswerBody body;
};

// libcurl takes any count other than the one it passed as an error, so the full size is returned
// even for lines the head ignores.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Exchange*>(user)->head.take_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t length = size * count;
  // The error value makes curl_easy_perform fail. AnswerBody has noted the limit by then, so the
  // final answer names it instead of curl's write error.
  if (!static_cast<Exchange*>(user)->body.take(std::string_view(data, length))) {
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

template <class Value>
bool set(CURL* handle, CURLoption option, Value value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// Prefers the detailed text libcurl wrote to the error buffer, without its line ending, and falls
// back to the general text for the code when the buffer is empty.
std::string failure_text(CURLcode code, const char* buffer) {
  if (buffer != nullptr && buffer[0] != '\0') {
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

}  // namespace

Result<EasyHandle, std::string> new_easy_handle(const HttpSettings& settings,
                                                const TrustedRoots& roots) {
  init_curl_once();
  EasyHandle handle(curl_easy_init());
  if (!handle) return unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  CURL* h = handle.get();
  curl_blob blob{};
  blob.data = const_cast<char*>(roots.pem().data());
  blob.len = roots.pem().size();
  // libcurl keeps its own copy of the bundle, so the handle does not depend on how long roots
  // lives.
  blob.flags = CURL_BLOB_COPY;
  // The chain stops at the first option libcurl refuses, and the handle is then dropped, so no
  // caller gets one with only part of these settings.
  const bool ok =
      set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_NOPROGRESS, 1L) &&
      set(h, CURLOPT_VERBOSE, 0L) && set(h, CURLOPT_PROTOCOLS_STR, "https") &&
      set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(h, CURLOPT_SSL_VERIFYPEER, 1L) &&
      set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
      // A proxy's "200 Connection established" is not the server's answer head.
      set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
      // libcurl adds its compiled-in CA file and path to any roots given; only ours count.
      set(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr)) &&
      set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) &&
      set(h, CURLOPT_CAINFO_BLOB, &blob) &&
      set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_limit.count())) &&
      set(h, CURLOPT_FOLLOWLOCATION, settings.max_redirects > 0 ? 1L : 0L) &&
      set(h, CURLOPT_MAXREDIRS, settings.max_redirects);
  if (!ok) return unexpected(std::string("The HTTP client could not be set up."));
  if (settings.connect_limit &&
      !set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit->count()))) {
    return unexpected(std::string("The HTTP client could not be set up."));
  }
  return handle;
}

Result<HttpAnswer, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  auto made = new_easy_handle(settings_, roots_);
  if (!made) return unexpected(HttpFailure{std::move(made).error(), std::nullopt});
  EasyHandle handle = std::move(made).value();
  CURL* h = handle.get();

  Exchange exchange(settings_.max_redirects > 0, settings_.body_limit);
  char error_buffer[CURL_ERROR_SIZE] = {};

  // libcurl would add "Expect: 100-continue" to larger POSTs; the client sends only its own.
  HeaderList headers(curl_slist_append(nullptr, "Expect:"));
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // On failure the old list is untouched and still owned by headers. On success the result is
    // normally the same head pointer, so it must be released before the reset, which would
    // otherwise free the list it is given.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return unexpected(HttpFailure{"out of memory", std::nullopt});
    static_cast<void>(headers.release());
    headers.reset(grown);
  }

  // CURLOPT_POSTFIELDS stores the pointer without copying, so this string has to live until
  // curl_easy_perform returns.
  const std::string body = request.body.value_or(std::string());
  bool ok = set(h, CURLOPT_URL, request.url.c_str()) && set(h, CURLOPT_HTTPHEADER, headers.get()) &&
            set(h, CURLOPT_ERRORBUFFER, error_buffer) &&
            set(h, CURLOPT_HEADERFUNCTION, &on_header) && set(h, CURLOPT_HEADERDATA, &exchange) &&
            set(h, CURLOPT_WRITEFUNCTION, &on_body) && set(h, CURLOPT_WRITEDATA, &exchange);
  if (request.method == "GET") {
    ok = ok && set(h, CURLOPT_HTTPGET, 1L);
  } else {
    // The size is given explicitly, so a body with NUL bytes goes out whole and a missing body is
    // sent as length 0.
    ok = ok && set(h, CURLOPT_POST, 1L) &&
         set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
         set(h, CURLOPT_POSTFIELDS, body.c_str());
  }
  if (!ok) return unexpected(HttpFailure{"The request could not be set up.", std::nullopt});

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A status that does not fit 16 bits becomes 0, as does the 0 libcurl gives when no answer came.
  const auto status16 = static_cast<std::uint16_t>(status < 0 || status > 0xFFFF ? 0 : status);

  // Without a finished head there is no answer to return. A transfer that breaks later still
  // yields its status, with the error passed on as the reason the body is missing.
  if (code != CURLE_OK && !exchange.head.done()) {
    return unexpected(HttpFailure{failure_text(code, error_buffer), std::nullopt});
  }
  // With this setting a 404 becomes a failure that carries 404, and its body is dropped.
  if (settings_.error_statuses_fail && status16 >= 400) {
    return unexpected(
        HttpFailure{"The requested URL returned error: " + std::to_string(status16), status16});
  }
  std::optional<std::string> transfer_error;
  if (code != CURLE_OK) transfer_error = failure_text(code, error_buffer);
  return std::move(exchange.body).answer(status16, std::move(transfer_error));
}

}  // namespace quorin::games
