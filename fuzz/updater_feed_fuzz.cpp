// The release feed and the minisign signature it carries, as the updater reads them: any answer
// body is an offered release, no newer release, or an error; an offer's version is newer than
// the running one, its installer address is https (on this computer in fixture mode) as libcurl
// reads it, and its signature reads as a minisign signature or is refused with a message.
// The input: a flag byte, the running version up to a NUL, then the feed's body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/url_parts.h"
#include "updates/updater/minisign.h"
#include "updates/updater/release_date.h"
#include "updates/updater/release_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.byte();
  const auto current = quorin::framework::SemanticVersion::parse(input.until('\0'));
  const std::string_view body = input.rest();

  quorin::updates::FeedRules rules;
  if (current) rules.current = *current;
  rules.platform = (flags & 1) != 0 ? "windows-x86_64" : "linux-x86_64";
  rules.local_installers_only = (flags & 2) != 0;
  const auto offer = quorin::updates::read_release_feed(body, rules);
  if (offer && *offer) {
    const auto offered = quorin::framework::SemanticVersion::parse((*offer)->version);
    FUZZ_CHECK(offered.has_value());
    FUZZ_CHECK(rules.current < *offered);
    // As libcurl, which downloads it, reads the address (it may write "https:/" for "https://").
    const auto parts = quorin::games::parse_url((*offer)->url);
    FUZZ_CHECK(parts && parts->scheme == "https" && !parts->has_user_info);
    if (rules.local_installers_only) {
      FUZZ_CHECK(parts->host == "127.0.0.1" || parts->host == "localhost");
    }
    const auto signature = quorin::updates::read_minisign_signature((*offer)->signature);
    if (!signature) FUZZ_CHECK(!signature.error().text.empty());
  } else if (!offer) {
    FUZZ_CHECK(!offer.error().text.empty());
  }
  // The same body as a signature text, and as a date.
  const auto signature = quorin::updates::read_minisign_signature(body);
  if (!signature) FUZZ_CHECK(!signature.error().text.empty());
  static_cast<void>(quorin::updates::parse_rfc3339_seconds(body));
  return 0;
}
