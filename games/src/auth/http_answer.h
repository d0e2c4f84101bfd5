// An HTTP answer read as libcurl hands it over, with no network of its own: the head line by
// line, and the body piece by piece under its limit. The sign-in client's agent and the content
// transfer both read their answers through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/http_client.h"

namespace quorin::games {

// The head: every head's status line (interim 1xx heads and followed redirects included), its
// header lines, then the blank line that ends it.
class AnswerHead {
 public:
  // `redirects_followed`: a 301, 302, 303, 307 or 308 head with a Location is followed by
  // libcurl, so the final head is the next one.
  explicit AnswerHead(bool redirects_followed) : redirects_followed_(redirects_followed) {}

  // One line as received, its line break included.
  void take_line(std::string_view line);

  // The final answer's head has been read whole.
  bool done() const { return done_; }
  // The status of the latest head, 0 to 999 (0 when its status line named none).
  std::uint16_t status() const { return status_; }
  // The latest head's Location header, trimmed of blanks.
  const std::optional<std::string>& location() const { return location_; }

 private:
  bool redirects_followed_;
  bool in_head_ = false;
  bool done_ = false;
  std::uint16_t status_ = 0;
  std::optional<std::string> location_;
};

// The body of a request whose whole answer is read as text.
class AnswerBody {
 public:
  // Nothing: no limit.
  explicit AnswerBody(std::optional<std::size_t> limit) : limit_(limit) {}

  // Keeps one piece; false once the body would go past the limit (the transfer is then ended).
  bool take(std::string_view piece);

  // The answer with `status`: its body when it was read whole, within the limit and is UTF-8,
  // else none with the reason; `transfer_error` is the client's text for a transfer that failed
  // after the head.
  HttpAnswer answer(std::uint16_t status, std::optional<std::string> transfer_error) &&;

 private:
  std::optional<std::size_t> limit_;
  std::string bytes_;
  bool over_limit_ = false;
};

}  // namespace quorin::games
