/*
 * Collects a response body under an optional byte limit and turns it into an answer holding either
 * the text or the reason there is none.
 */
#include "http_answer.h"

#include "quorin/platform/utf8.h"

namespace quorin::games {

bool AnswerBody::take(std::string_view piece) {
  // bytes_ never grows past the limit, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a piece of 3 is refused whole.
  if (limit_ && piece.size() > *limit_ - bytes_.size()) {
    over_limit_ = true;
    return false;
  }
  bytes_.append(piece);
  return true;
}

HttpAnswer AnswerBody::answer(std::uint16_t status, std::optional<std::string> transfer_error) && {
  HttpAnswer answer;
  answer.status = status;
  // Tested before transfer_error, since refusing a piece also makes the transfer fail and the
  // limit is the real reason.
  if (over_limit_) {
    answer.body_error = "the body is longer than " + std::to_string(*limit_) + " bytes";
  } else if (transfer_error) {
    answer.body_error = std::move(*transfer_error);
  } else if (!platform::is_utf8(bytes_)) {
    answer.body_error = "the body is not UTF-8";
  } else {
    answer.body = std::move(bytes_);
  }
  return answer;
}

}  // namespace quorin::games
