// An HTTP answer read as libcurl hands it over, with no network of its own: the head line by
// line (quorin/games/http_head.h), and the body piece by piece under its limit. The sign-in
// client's agent and the content transfer both read their answers through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/http_client.h"
#include "quorin/games/http_head.h"

namespace quorin::games {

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
