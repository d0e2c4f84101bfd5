// The release feed "latest.json": {"version", "notes"?, "pub_date"?, "platforms"? {"linux-x86_64"
// or "windows-x86_64": {"url", "signature"}}, "url"?, "signature"?}, the top-level pair being the
// entry of any platform the feed does not list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/semantic_version.h"
#include "quorin/platform/result.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {

// This computer's entry in the feed.
#if defined(_WIN32)
inline constexpr std::string_view kThisPlatform = "windows-x86_64";
#else
inline constexpr std::string_view kThisPlatform = "linux-x86_64";
#endif

// The feed's largest answer read; a longer one is refused.
inline constexpr std::size_t kFeedLimitBytes = 1024 * 1024;

// A release newer than the running version, with this computer's installer.
struct OfferedRelease {
  std::string version;  // written back from its parse: "v0.3.0" gives "0.3.0"
  std::optional<std::string> notes;
  std::optional<std::int64_t> date;  // Unix seconds
  std::string url;                   // absolute https
  std::string signature;             // Base64 of the minisign signature text

  friend bool operator==(const OfferedRelease&, const OfferedRelease&) = default;
};

struct FeedRules {
  framework::SemanticVersion current;
  std::string_view platform = kThisPlatform;
  // Fixture mode: installers only from 127.0.0.1 or localhost.
  bool local_installers_only = false;
};

// Reads a 2xx answer's body: nothing when its version is not newer than the running one.
Result<std::optional<OfferedRelease>, UpdaterError> read_release_feed(std::string_view body,
                                                                      const FeedRules& rules);

// An installer address: absolute https, and on 127.0.0.1 or localhost when `local_only`.
Result<void, UpdaterError> check_installer_address(const std::string& url, bool local_only);

}  // namespace quorin::updates
