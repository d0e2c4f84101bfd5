// What the updater service reports when a check, a download or its verification fails, and the
// one sentence the person sees for it.
#pragma once

#include <curl/curl.h>

#include <string>

namespace quorin::updates {

enum class UpdaterErrorKind {
  no_valid_release,  // the feed answered with a status outside 200-299 (204 is no update)
  timed_out,         // the HTTP client's time-out, a timed-out connect included
  unreachable,       // no connection could be made: refused, or the host or proxy unknown
  transfer,          // any other error of the HTTP client, TLS included
  network,           // a failure described in the updater's own words (an error status)
  signature,         // the installer's signature is refused
  other,             // anything else: set-up, the feed's content, addresses, files, sizes
};

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::other;
  std::string text;  // the HTTP client's or the updater's own description

  friend bool operator==(const UpdaterError&, const UpdaterError&) = default;
};

inline constexpr char kNoValidReleaseText[] =
    "Could not fetch a valid release JSON from the remote";

// An error of the HTTP client, classed by its code; `text` is the client's description.
UpdaterError http_client_error(CURLcode code, std::string text);

UpdaterError updater_error(UpdaterErrorKind kind, std::string text);

// The person's sentence for the error.
std::string update_error_message(const UpdaterError& error);

}  // namespace quorin::updates
