/*
 * Reads response header lines one at a time and finds the head of the final answer. Each status
 * line clears what the previous head left, so a Location or length from an interim answer or a
 * followed redirect does not carry over. The blank line that closes a head decides whether it was
 * the final one.
 */
#include "quorin/games/http_head.h"

#include <algorithm>
#include <charconv>

namespace quorin::games {
namespace {

constexpr std::string_view kLocation = "location:";
constexpr std::string_view kContentLength = "content-length:";

// Only text is folded to lower case, so the prefix must already be in lower case to match.
bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void AnswerHead::take_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    in_head_ = true;
    done_ = false;
    location_.reset();
    content_length_.reset();
    unsigned int status = 0;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    }
    // A missing or unreadable number leaves 0, which never finishes a head. The cap keeps the cast
    // in range: 70000 becomes 999.
    status_ = static_cast<std::uint16_t>(std::min(status, 999u));
  } else if (in_head_ && (line == "\r\n" || line == "\n")) {
    in_head_ = false;
    // An interim 1xx head is followed by the real one, a redirect that is followed by another.
    const bool followed = redirects_followed_ && location_ && is_followed_redirect(status_);
    // When redirects are followed, a 302 with a Location is not final and the next status line
    // starts over. Without a Location the same 302 is final.
    done_ = status_ >= 200 && !followed;
  } else if (in_head_ && starts_with_ignoring_case(line, kLocation)) {
    location_ = std::string(trim(line.substr(kLocation.size())));
  } else if (in_head_ && starts_with_ignoring_case(line, kContentLength)) {
    content_length_ = std::string(trim(line.substr(kContentLength.size())));
  }
}

}  // namespace quorin::games
