// The application's web addresses over Qt's strict URL parser (no event loop): any text is an
// absolute address or the parser's message, and a web address is an absolute one; an address
// gives its origin, authority and path without failing, and its origin, when it has one, parses
// again as an address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/web_address.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = quorin::framework::parse_strict_url(text);
  FUZZ_CHECK(strict || !strict.error().empty());
  const auto address = quorin::framework::parse_absolute_address(text);
  if (!address) {
    FUZZ_CHECK(!address.error().empty());
    return 0;
  }
  FUZZ_CHECK(strict.has_value());
  const std::string origin = quorin::framework::address_origin(*address);
  static_cast<void>(quorin::framework::address_authority(*address));
  static_cast<void>(quorin::framework::address_path(*address));
  static_cast<void>(quorin::framework::default_port(address->scheme().toStdString()));
  if (origin != "null") {
    const auto again = quorin::framework::parse_absolute_address(origin);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(quorin::framework::address_origin(*again) == origin);
  }
  return 0;
}
