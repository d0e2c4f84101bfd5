// Where the release feed is and which edition this build is: fixed once at start-up. Any thread.
#pragma once

#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "quorin/platform/result.h"
#include "updates/update_status_cell.h"

namespace quorin::updates {

struct UpdateSettings {
  std::optional<QUrl> feed;  // present: updates are configured; its path ends in /latest.json
  std::optional<std::string> certificate;  // the fixture's PEM text, only with a feed
  std::string edition;                     // "stable" or "beta"
};

// The feed address, or "update address: {}" (the parser's description) or "The update address
// must end in /latest.json.".
Result<QUrl, std::string> check_update_address(std::string_view text);

// No address (updates not configured) for an absent or empty text, else check_update_address.
Result<std::optional<QUrl>, std::string> compiled_feed_address(
    const std::optional<std::string>& text);

// "beta" exactly when the identifier's last five bytes are ".beta", else "stable".
std::string edition_for_identifier(std::string_view identifier);

struct NewUpdateSettings {
  UpdateSettings settings;
  UpdateStatus status;  // phase idle, nothing known yet
};

// The settings and the start-up status; the certificate is kept only with a feed.
NewUpdateSettings new_update_settings(std::optional<QUrl> feed,
                                      std::optional<std::string> certificate,
                                      const std::string& edition, const std::string& version);

// Publishes every change as the event "app-update" to the page, in the record's declared order.
UpdateStatusSink app_update_sink(framework::AppHandle app);

// {"configured": false}, or {"configured": true, "fixture": whether a certificate is present}.
nlohmann::json update_settings_json(const UpdateSettings& settings);

}  // namespace quorin::updates
