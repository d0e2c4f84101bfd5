#include <array>
#include <string>
#include <string_view>

#include "quorin/games/fixture.h"
#include "quorin/games/json_reader.h"
#include "quorin/games/url_parts.h"
#include "quorin/platform/file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/paths.h"

namespace quorin::games {
namespace {

constexpr std::string_view kAddressesMessage =
    "Fixture addresses must be https://127.0.0.1:<port>.";
constexpr std::string_view kWebsiteMessage = "The fixture website must be on 127.0.0.1.";
constexpr std::string_view kDataMessage = "The fixture data folder must be an absolute path.";

constexpr std::array<std::string_view, 2> kServerPrefixes = {"https://127.0.0.1:",
                                                             "https://localhost:"};
// Plain http only for 127.0.0.1, never for localhost.
constexpr std::array<std::string_view, 3> kWebsitePrefixes = {
    "http://127.0.0.1:", "https://127.0.0.1:", "https://localhost:"};

// The prefix alone would pass "https://127.0.0.1:8443@elsewhere.example/", so the address must
// also parse, carry no user-info, and name exactly one of the two local hosts.
template <std::size_t N>
bool is_local_address(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  bool prefixed = false;
  for (std::string_view prefix : prefixes) prefixed = prefixed || text.starts_with(prefix);
  if (!prefixed) return false;
  const auto parts = parse_url(text);
  if (!parts || parts->has_user_info) return false;
  return parts->host == "127.0.0.1" || parts->host == "localhost";
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

Result<Fixture, std::string> load_fixture(const std::filesystem::path& folder) {
  auto text = platform::read_whole_file(folder / "fixture.json", kMaxFixtureFileBytes);
  if (!text) return unexpected("fixture.json: " + platform::os_error_text(text.error()));
  // An absolute certificate path names its file directly (path joining does that).
  return parse_fixture(*text, [&](std::string_view name) -> Result<std::string, std::string> {
    auto certificate =
        platform::read_whole_file(folder / path_from_utf8(name), kMaxCertificateBytes);
    if (!certificate) return unexpected(platform::os_error_text(certificate.error()));
    return std::move(certificate).value();
  });
}

Result<Fixture, std::string> parse_fixture(std::string_view text,
                                           const CertificateSource& read_certificate) {
  auto file = read_json_record<FixtureFile>(text);
  if (!file) return unexpected("fixture.json: " + file.error());

  if (!is_local_address(file->origin, kServerPrefixes) ||
      !is_local_address(file->content, kServerPrefixes) ||
      (file->updates && !is_local_address(*file->updates, kServerPrefixes))) {
    return unexpected(std::string(kAddressesMessage));
  }
  if (file->website && !is_local_address(*file->website, kWebsitePrefixes)) {
    return unexpected(std::string(kWebsiteMessage));
  }

  auto certificate = read_certificate(file->certificate);
  if (!certificate) return unexpected("fixture certificate: " + certificate.error());

  if (file->data && !platform::is_absolute_path(*file->data)) {
    return unexpected(std::string(kDataMessage));
  }

  Fixture fixture;
  fixture.origin = std::move(file->origin);
  fixture.content = std::move(file->content);
  fixture.certificate = std::move(*certificate);
  fixture.updates = std::move(file->updates);
  fixture.website = std::move(file->website);
  fixture.debug_port = file->debug_port;
  fixture.player_max_fps = file->player_max_fps;
  if (file->data) fixture.data = path_from_utf8(*file->data);
  fixture.update_check_delay = file->update_check_delay;
  fixture.install_updates = file->install_updates.value_or(true);
  return fixture;
}

}  // namespace quorin::games
