/*
 * Splits and resolves addresses with libcurl's URL parser, so that checks made on the parts follow
 * the same reading as libcurl's. parse_url and resolve_url both start from parse_handle, which
 * refuses malformed text, and report errors in libcurl's words. same_origin compares the parts
 * that parse_url produced.
 */
#include "quorin/games/url_parts.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace quorin::games {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a text returned by curl_url_get and releases it with curl_free on every return path; a null
// text is fine there.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The part, or an empty text when the address has none.
std::string get_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  CurlText out;
  if (curl_url_get(url, part, &out.text, flags) != CURLUE_OK || out.text == nullptr) return {};
  return out.text;
}

// Tells a part that is present but empty from one that is absent, which get_part returns alike.
bool has_part(CURLU* url, CURLUPart part) {
  CurlText out;
  return curl_url_get(url, part, &out.text, 0) == CURLUE_OK && out.text != nullptr;
}

Result<UrlHandle, std::string> parse_handle(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // The API wants a terminated text; an embedded NUL can never be a valid address.
  if (text.find('\0') != std::string_view::npos) {
    return unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  const std::string terminated(text);
  // With no flags set libcurl does not guess a scheme, so a text without one is refused.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), 0);
  if (code != CURLUE_OK) return unexpected(std::string(curl_url_strerror(code)));
  return url;
}

}  // namespace

Result<UrlParts, std::string> parse_url(std::string_view text) {
  UrlHandle url = QUORIN_TRY(parse_handle(text));
  UrlParts parts;
  parts.scheme = get_part(url.get(), CURLUPART_SCHEME);
  parts.host = get_part(url.get(), CURLUPART_HOST);
  // The flag fills in the scheme's usual port, so an https address without a port gives 443 and
  // has the same origin as one that writes 443 out.
  const std::string port = get_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  unsigned int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text must be a number up to 65535. An empty port text, as for a scheme with no known
  // default, also fails here.
  if (error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return unexpected(std::string(curl_url_strerror(CURLUE_BAD_PORT_NUMBER)));
  }
  parts.port = static_cast<std::uint16_t>(number);
  parts.has_user_info = has_part(url.get(), CURLUPART_USER) ||
                        has_part(url.get(), CURLUPART_PASSWORD) ||
                        has_part(url.get(), CURLUPART_OPTIONS);
  return parts;
}

Result<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle url = QUORIN_TRY(parse_handle(base));
  if (reference.find('\0') != std::string_view::npos) {
    return unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  const std::string terminated(reference);
  // Setting a URL on a handle that holds one resolves it relative to the old one.
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), 0);
  if (code != CURLUE_OK) return unexpected(std::string(curl_url_strerror(code)));
  // For a base path of /x/y, the reference z gives /x/z, while an absolute reference replaces the
  // base entirely.
  std::string resolved = get_part(url.get(), CURLUPART_URL);
  if (resolved.empty()) return unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  return resolved;
}

// User info is not compared; a caller that cares about it has to look at has_user_info.
bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace quorin::games
