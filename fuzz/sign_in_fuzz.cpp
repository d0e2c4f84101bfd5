// The sign-in client and the device link over answers made up by the fuzzer instead of the
// network: a stored session text, a clock, then a series of steps (check, renew, ask for a code,
// poll it, sign out, and the questions that send nothing), each request answered with the next
// status and body of the input, or failing when the input has none left. Whatever the answers,
// every step gives a value or a message, and the session that results is one a header can carry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/auth_client.h"
#include "quorin/games/device_link.h"
#include "quorin/games/session.h"
#include "quorin/platform/utf8.h"

namespace {

using namespace quorin::games;

// Each request takes the next answer of the input: a status, then a body of a chosen length
// (its first byte chooses a failure to connect, a body that is not text, or the body itself).
class FuzzedService : public HttpSender {
 public:
  explicit FuzzedService(quorin::fuzz::FuzzInput& input) : input_(input) {}

  quorin::Result<HttpAnswer, HttpFailure> send(const HttpRequest& request) const override {
    FUZZ_CHECK(request.url.starts_with("https://127.0.0.1:8443/quorin/client/"));
    for (const auto& [name, value] : request.headers) FUZZ_CHECK(header_safe(value));
    if (input_.empty()) return quorin::unexpected(HttpFailure{"Connection refused", std::nullopt});
    HttpAnswer answer;
    answer.status = static_cast<std::uint16_t>(input_.u16() % 600);
    const std::uint8_t kind = input_.byte();
    const std::string_view body = input_.take(input_.byte());
    if (kind % 8 == 0) return quorin::unexpected(HttpFailure{"Connection reset", std::nullopt});
    if (kind % 8 == 1 || !quorin::platform::is_utf8(body)) {
      answer.body_error = "the body is not UTF-8";
    } else {
      answer.body = std::string(body);
    }
    return answer;
  }

 private:
  quorin::fuzz::FuzzInput& input_;
};

class MemoryStore : public SessionStore {
 public:
  explicit MemoryStore(std::optional<std::string> text) : text_(std::move(text)) {}
  std::optional<std::string> load() override { return text_; }
  quorin::Result<void, std::string> save(std::string_view text) override {
    text_ = std::string(text);
    return {};
  }
  void clear() override { text_.reset(); }

 private:
  std::optional<std::string> text_;
};

void check_headers(const AuthClient& auth) {
  const auto headers = auth.download_headers();
  if (!headers) return;
  for (const auto& [name, value] : *headers) FUZZ_CHECK(header_safe(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::fuzz::FuzzInput input(data, size);
  std::optional<std::string> stored;
  if (const std::string_view text = input.take(input.byte()); !text.empty())
    stored = std::string(text);
  const std::int64_t now = static_cast<std::int64_t>(input.u16()) * 86'400 - 1'000'000;
  const bool fixture = (input.byte() & 1) != 0;

  AuthClient auth("https://127.0.0.1:8443", std::make_unique<MemoryStore>(stored),
                  std::make_unique<FuzzedService>(input), fixture, [now] { return now; });
  DeviceLink link;
  for (int step = 0; step < 8 && !input.empty(); ++step) {
    switch (input.byte() % 7) {
      case 0:
        static_cast<void>(auth.check_session());
        break;
      case 1:
        static_cast<void>(auth.renew_session());
        break;
      case 2: {
        const auto code = link.request_sign_in_code(auth, "Quorin for Windows");
        if (code) {
          const std::uint64_t seconds = (*code)["pollSeconds"].get<std::uint64_t>();
          FUZZ_CHECK(seconds >= 1 && seconds <= 30);
        }
        break;
      }
      case 3:
        static_cast<void>(link.poll_pending_sign_in(auth));
        break;
      case 4:
        static_cast<void>(auth.auth_sign_out());
        FUZZ_CHECK(!auth.signed_in_account());
        break;
      case 5:
        static_cast<void>(auth.describe());
        break;
      default:
        check_headers(auth);
        break;
    }
    if (const auto account = auth.signed_in_account()) FUZZ_CHECK(header_safe(*account));
    check_headers(auth);
  }
  return 0;
}
