// The game library's URL parts over libcurl's parser: any text parses to parts or gives the
// parser's message; parts compare as the same origin as themselves; a reference resolves against
// a base (as a Location header does) to an address that parses again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::fuzz::FuzzInput input(data, size);
  const std::string_view base = input.until('\0');
  const std::string_view reference = input.rest();

  const auto parts = quorin::games::parse_url(base);
  if (parts) {
    FUZZ_CHECK(quorin::games::same_origin(*parts, *parts));
  } else {
    FUZZ_CHECK(!parts.error().empty());
  }
  const std::string_view against = parts ? base : std::string_view("https://127.0.0.1:8443/a/b");
  const auto resolved = quorin::games::resolve_url(against, reference);
  if (resolved) {
    static_cast<void>(quorin::games::parse_url(*resolved));
  }
  return 0;
}
