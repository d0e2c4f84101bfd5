// fixture.json with its checks: any text gives a Fixture that kept every rule, or one of the
// set-up messages. The certificate named "missing" cannot be read; any other is its own name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/fixture.h"
#include "quorin/games/url_parts.h"
#include "quorin/platform/paths.h"

namespace {

// True only when the address parses, carries no user info and has exactly one of these two hosts.
// Scheme and port are not looked at, so callers that need https test it themselves.
bool local(const std::string& address) {
  const auto parts = quorin::games::parse_url(address);
  return parts && !parts->has_user_info &&
         (parts->host == "127.0.0.1" || parts->host == "localhost");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Set once the parser calls the reader below, whether that read succeeds or fails.
  bool asked = false;
  const auto fixture = quorin::games::parse_fixture(
      text, [&](std::string_view name) -> quorin::Result<std::string, std::string> {
        asked = true;
        if (name == "missing") {
          return quorin::unexpected(std::string("No such file or directory (os error 2)"));
        }
        return std::string(name);
      });
  if (!fixture) {
    const std::string& message = fixture.error();
    // Messages matched by prefix may end in varying detail; the others must match in full, so
    // rewording one in the parser trips this check.
    FUZZ_CHECK(message.starts_with("fixture.json: ") ||
               message == "Fixture addresses must be https://127.0.0.1:<port>." ||
               message == "The fixture website must be on 127.0.0.1." ||
               message.starts_with("fixture certificate: ") ||
               message == "The fixture data folder must be an absolute path.");
    return 0;
  }
  // An accepted fixture must have had its certificate requested through the callback.
  FUZZ_CHECK(asked);
  FUZZ_CHECK(fixture->origin.starts_with("https://") && local(fixture->origin));
  FUZZ_CHECK(fixture->content.starts_with("https://") && local(fixture->content));
  // Optional addresses pass when absent; when present they must be local, with no scheme demanded
  // here.
  FUZZ_CHECK(!fixture->updates || local(*fixture->updates));
  FUZZ_CHECK(!fixture->website || local(*fixture->website));
  FUZZ_CHECK(!fixture->data || fixture->data->is_absolute());
  return 0;
}
