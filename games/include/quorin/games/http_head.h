// An HTTP answer's head read as libcurl hands it over, line by line, with no network of its own:
// the sign-in client's agent, the content transfer and the updater's transfer all find the final
// head and its few headers through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::games {

// 301, 302, 303, 307 and 308: the redirects that libcurl follows when told to.
bool is_followed_redirect(std::uint16_t status);

// Every head's status line (interim 1xx heads and followed redirects included), its header
// lines, then the blank line that ends it.
class AnswerHead {
 public:
  // `redirects_followed`: a followed redirect's head with a Location is not the final head, the
  // next one is.
  explicit AnswerHead(bool redirects_followed) : redirects_followed_(redirects_followed) {}

  // One line as received, its line break included.
  void take_line(std::string_view line);

  // The final answer's head has been read whole.
  bool done() const { return done_; }
  // The status of the latest head, 0 to 999 (0 when its status line named none).
  std::uint16_t status() const { return status_; }
  // The latest head's Location header, trimmed of blanks.
  const std::optional<std::string>& location() const { return location_; }
  // The latest head's Content-Length header as sent, trimmed of blanks; the caller reads it.
  const std::optional<std::string>& content_length() const { return content_length_; }

 private:
  bool redirects_followed_;
  bool in_head_ = false;
  bool done_ = false;
  std::uint16_t status_ = 0;
  std::optional<std::string> location_;
  std::optional<std::string> content_length_;
};

}  // namespace quorin::games
