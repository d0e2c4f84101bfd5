// Feed checks: the updater set up afresh for each one from what the application configured, and
// the check that records its outcome in the update status. Runs on the calling thread (a command
// task, the periodic thread or the automation task); no Qt object is touched.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quorin/platform/result.h"
#include "updates/update_settings.h"
#include "updates/update_status_cell.h"
#include "updates/updater/update_client.h"

namespace quorin::updates {

inline constexpr char kUpdateInProgress[] = "An update is already in progress.";
inline constexpr char kUpdatesNotPublished[] = "Updates are not published for this build yet.";

// What the updater is built from: the updater service's settings (pubkey, requireSignedVersion,
// windows.installMode), the running version, the feed and certificate, and the data folder.
struct UpdaterSetup {
  nlohmann::json service_settings = nlohmann::json::object();
  std::string version;
  std::optional<std::string> feed;  // none: updates are not configured
  std::optional<std::string> certificate;
  std::filesystem::path data_folder;
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // the feed request only
  std::shared_ptr<RunningDownloads> downloads;  // ended by the process's exit; none: never
};

// The setup of an application's settings.
UpdaterSetup updater_setup(const nlohmann::json& service_settings, const std::string& version,
                           const UpdateSettings& settings,
                           const std::filesystem::path& data_folder);

// A new update client for the setup's one feed address.
Result<UpdateClient, UpdaterError> build_app_updater(const UpdaterSetup& setup);

// What the feed offers: nothing without a feed address, else the built client's check.
struct FeedCheck {
  std::optional<UpdateClient> updater;    // kept for the download of the release
  std::optional<OfferedRelease> release;  // none: no update
};
Result<FeedCheck, UpdaterError> check_feed(const UpdaterSetup& setup);

// The release as the status records it: its date as Unix seconds text.
Release status_release(const OfferedRelease& release);

// One complete check with its refusals, recorded in the status: "An update is already in
// progress." while an install is busy and "Updates are not published for this build yet." without
// a feed (both changing nothing), else the check's outcome; a failure answers its sentence.
Result<void, std::string> check_for_update(UpdateStatusCell& status, const UpdaterSetup& setup);

}  // namespace quorin::updates
