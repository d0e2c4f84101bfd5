// The application's web addresses over Qt's strict URL parser (no event loop): any text is an
// absolute address or the parser's message; an address gives its origin, authority and path
// without failing, and its origin, when it has one, parses again as an address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "website/web_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto address = quorin::website::parse_absolute_address(text);
  if (!address) {
    FUZZ_CHECK(!address.error().empty());
    return 0;
  }
  const std::string origin = quorin::website::address_origin(*address);
  static_cast<void>(quorin::website::address_authority(*address));
  static_cast<void>(quorin::website::address_path(*address));
  static_cast<void>(quorin::website::default_port(address->scheme().toStdString()));
  if (origin != "null") {
    const auto again = quorin::website::parse_absolute_address(origin);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(quorin::website::address_origin(*again) == origin);
  }
  return 0;
}
