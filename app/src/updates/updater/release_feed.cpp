/*
 * Turns the feed's JSON into an offered release, or into nothing when there is no update. Checks
 * run in a fixed order: size, JSON shape, version, date, the comparison with the running version,
 * then this platform's entry and its address. A fault in the first four is an error even for an
 * old release, while a missing or bad entry matters only for a newer one. The result holds the
 * version as written back from its parse, which the download later checks against the signed one.
 */
#include "updates/updater/release_feed.h"

#include <nlohmann/json.hpp>

#include "quorin/games/json_reader.h"
#include "quorin/games/url_parts.h"
#include "updates/updater/minisign.h"
#include "updates/updater/release_date.h"

namespace quorin::updates {

struct FeedEntry {
  std::string url;
  std::string signature;
};

struct FeedFile {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json platforms;  // null when absent
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

inline auto json_record_spec(games::JsonTag<FeedEntry>) {
  return games::json_record<FeedEntry>("FeedEntry", games::UnknownFields::kSkip,
                                       games::json_field("url", &FeedEntry::url),
                                       games::json_field("signature", &FeedEntry::signature));
}

inline auto json_record_spec(games::JsonTag<FeedFile>) {
  using games::FieldPresence;
  using games::json_field;
  // `platforms` stays null when the feed leaves it out, which entry_for reads as a feed with only
  // the top-level pair.
  return games::json_record<FeedFile>(
      "FeedFile", games::UnknownFields::kSkip, json_field("version", &FeedFile::version),
      json_field("notes", &FeedFile::notes), json_field("pub_date", &FeedFile::pub_date),
      json_field("platforms", &FeedFile::platforms, FieldPresence::kDefaulted),
      json_field("url", &FeedFile::url), json_field("signature", &FeedFile::signature));
}

namespace {

UpdaterError feed_error(std::string text) {
  return updater_error(UpdaterErrorKind::other, std::move(text));
}

Result<FeedEntry, UpdaterError> entry_for(const FeedFile& feed, std::string_view platform) {
  if (feed.platforms.is_object()) {
    const auto found = feed.platforms.find(std::string(platform));
    // A listed platform is decided by its own entry: if that is malformed the feed is refused,
    // without falling back to the top-level pair.
    if (found != feed.platforms.end()) {
      // Written back to text so that the entry goes through the same record reader as the whole
      // feed.
      auto entry = games::read_json_record<FeedEntry>(found->dump());
      if (!entry) {
        return unexpected(feed_error("the release feed's entry for " + std::string(platform) +
                                     " is not valid: " + entry.error()));
      }
      return std::move(entry).value();
    }
  } else if (!feed.platforms.is_null()) {
    return unexpected(feed_error("the release feed's platforms are not an object"));
  }
  // Both halves are needed; a top-level url without a signature counts as no entry.
  if (feed.url && feed.signature) return FeedEntry{*feed.url, *feed.signature};
  return unexpected(feed_error("the release feed has no entry for " + std::string(platform)));
}

}  // namespace

Result<void, UpdaterError> check_installer_address(const std::string& url, bool local_only) {
  // The game library's URL parts: libcurl's parser, which also downloads the installer, and any
  // user-info (an empty user, a password or login options alone included) is refused.
  const auto parts = games::parse_url(url);
  if (!parts || parts->scheme != "https" || parts->has_user_info ||
      (local_only && parts->host != "127.0.0.1" && parts->host != "localhost")) {
    return unexpected(feed_error("the installer address is not an absolute https address" +
                                 std::string(local_only ? " on this computer" : "") + ": " + url));
  }
  return {};
}

Result<std::optional<OfferedRelease>, UpdaterError> read_release_feed(std::string_view body,
                                                                      const FeedRules& rules) {
  // A body of exactly 1048576 bytes still passes.
  if (body.size() > kFeedLimitBytes) {
    return unexpected(feed_error("the release feed is larger than 1 MiB"));
  }
  auto feed = games::read_json_record<FeedFile>(body);
  if (!feed) return unexpected(feed_error("the release feed is not valid: " + feed.error()));
  auto version = framework::SemanticVersion::parse(without_v_prefix(feed->version));
  if (!version) {
    return unexpected(feed_error("the release feed's version " + feed->version +
                                 " is not a semantic version: " + version.error()));
  }
  std::optional<std::int64_t> date;
  if (feed->pub_date) {
    date = parse_rfc3339_seconds(*feed->pub_date);
    if (!date) {
      return unexpected(feed_error("the release feed's pub_date " + *feed->pub_date +
                                   " is not an RFC 3339 date-time"));
    }
  }
  // An empty result is a success, and it comes before the entry is looked up: with 0.3.0 running,
  // a feed of "v0.3.0" that lists no installer for this platform reads as no update, not as an
  // error.
  if (!(*version > rules.current)) return std::optional<OfferedRelease>();
  FeedEntry entry = QUORIN_TRY(entry_for(*feed, rules.platform));
  QUORIN_TRY_VOID(check_installer_address(entry.url, rules.local_installers_only));
  OfferedRelease release;
  release.version = version->to_string();
  release.notes = std::move(feed->notes);
  release.date = date;
  release.url = std::move(entry.url);
  release.signature = std::move(entry.signature);
  return std::optional<OfferedRelease>(std::move(release));
}

}  // namespace quorin::updates
