// An HTTP answer as the clients read it, without TLS: the head's lines (interim heads and
// redirects included), then the body in pieces under a limit, as the sign-in client's agent and
// the content transfer take them from libcurl; then what each client makes of the answer (the
// service's JSON and message; the content server's redirect, refusal or latest envelope).
//
// Input: a flag byte, the head's lines up to a NUL (split after each line feed), then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/http_answer.h"
#include "fuzz_input.h"
#include "quorin/games/auth_client.h"
#include "quorin/games/content_client.h"
#include "quorin/games/json_reader.h"
#include "quorin/games/url_parts.h"
#include "quorin/platform/utf8.h"

namespace {

using namespace quorin::games;

constexpr std::string_view kContentAddress = "https://127.0.0.1:8443/quorin/client/api/games/room/";

void read_head(AnswerHead& head, std::string_view lines) {
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::size_t length = end == std::string_view::npos ? lines.size() : end + 1;
    head.take_line(lines.substr(0, length));
    lines.remove_prefix(length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.byte();
  const std::string_view lines = input.until('\0');
  const std::string_view body = input.rest();

  AnswerHead head((flags & 0x01) != 0);
  read_head(head, lines);
  FUZZ_CHECK(head.status() <= 999);
  if (head.done()) FUZZ_CHECK(head.status() >= 200);
  if (head.location()) {
    FUZZ_CHECK(head.location()->find('\n') == std::string::npos);
  }
  if (head.content_length()) {
    FUZZ_CHECK(head.content_length()->find('\n') == std::string::npos);
  }

  // The sign-in client's agent: the whole body as text, at most a small or the usual limit.
  const std::size_t limit = (flags & 0x02) != 0 ? 64 : 65'536;
  AnswerBody text(limit);
  std::size_t taken = 0;
  const std::size_t piece = static_cast<std::size_t>(flags >> 2) + 1;
  while (taken < body.size() && text.take(body.substr(taken, piece))) taken += piece;
  std::optional<std::string> transfer_error;
  if ((flags & 0x80) != 0) transfer_error = "Connection reset by peer";
  const HttpAnswer answer = std::move(text).answer(head.status(), transfer_error);
  if (answer.body) {
    FUZZ_CHECK(*answer.body == body && body.size() <= limit && !transfer_error);
    FUZZ_CHECK(quorin::platform::is_utf8(*answer.body));
    const auto json = read_json_value(*answer.body);
    static_cast<void>(service_error(json ? *json : nlohmann::json(), answer.status));
  } else {
    FUZZ_CHECK(!answer.body_error.empty());
  }

  // The content client: a redirect it follows, a refusal, or the latest envelope.
  const std::uint16_t status = head.status();
  if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
      head.location()) {
    if (const auto next = resolve_url(kContentAddress, *head.location())) {
      static_cast<void>(parse_url(*next));
    }
  } else if (status >= 400) {
    FUZZ_CHECK(!content_status_message(status).empty());
  } else {
    quorin::fuzz::PieceReader reader(body.substr(0, 65'537), {piece, 16 * 1024});
    const auto envelope = read_latest_answer(reader);
    if (!envelope) FUZZ_CHECK(!envelope.error().empty());
  }
  return 0;
}
