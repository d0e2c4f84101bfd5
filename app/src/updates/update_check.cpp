/*
 * Builds an update client from the application's settings, asks the feed for a release and records
 * the answer in the update status. updater_setup gathers the inputs and build_app_updater turns
 * them into client options. check_feed runs the request without touching the status, so
 * check_for_update can wrap it with its own status changes and the install flow can reuse it with
 * different ones.
 */
#include "updates/update_check.h"

#include "updates/updater/release_date.h"

namespace quorin::updates {

UpdaterSetup updater_setup(const nlohmann::json& service_settings, const std::string& version,
                           const UpdateSettings& settings,
                           const std::filesystem::path& data_folder) {
  UpdaterSetup setup;
  setup.service_settings = service_settings;
  setup.version = version;
  if (settings.feed) setup.feed = settings.feed->toString().toStdString();
  setup.certificate = settings.certificate;
  setup.data_folder = data_folder;
  return setup;
}

Result<UpdateClient, UpdaterError> build_app_updater(const UpdaterSetup& setup) {
  const nlohmann::json& settings = setup.service_settings;
  UpdateClientOptions options;
  options.pubkey = settings.value("pubkey", std::string());
  // A missing key means true, so leaving the setting out keeps the stricter rule. A value of the
  // wrong type makes value() throw.
  options.require_signed_version = settings.value("requireSignedVersion", true);
  // Without a "windows" object install_mode keeps the default of UpdateClientOptions; with one
  // that lacks installMode it becomes "passive".
  if (const auto windows = settings.find("windows");
      windows != settings.end() && windows->is_object()) {
    options.install_mode = windows->value("installMode", std::string("passive"));
  }
  options.current_version = setup.version;
  options.endpoint = setup.feed.value_or(std::string());
  options.timeout = setup.timeout;
  options.certificate = setup.certificate;
  options.data_folder = setup.data_folder;
  options.downloads = setup.downloads;
  return build_update_client(std::move(options));
}

Result<FeedCheck, UpdaterError> check_feed(const UpdaterSetup& setup) {
  // No feed is a success with neither client nor release, so a caller must test release before it
  // uses updater.
  if (!setup.feed) return FeedCheck{};
  UpdateClient updater = QUORIN_TRY(build_app_updater(setup));
  std::optional<OfferedRelease> release = QUORIN_TRY(updater.check());
  return FeedCheck{std::move(updater), std::move(release)};
}

Release status_release(const OfferedRelease& release) {
  Release recorded;
  recorded.version = release.version;
  recorded.notes = release.notes;
  if (release.date) recorded.date = unix_seconds_text(*release.date);
  return recorded;
}

Result<void, std::string> check_for_update(UpdateStatusCell& status, const UpdaterSetup& setup) {
  if (!setup.feed) {
    // Without a feed a running install still answers first: the busy sentence wins over the one
    // about unpublished updates.
    if (is_busy(update_status_snapshot(status).phase)) {
      return unexpected(std::string(kUpdateInProgress));
    }
    return unexpected(std::string(kUpdatesNotPublished));
  }
  if (!begin_update_check(status)) return unexpected(std::string(kUpdateInProgress));
  auto checked = check_feed(setup);
  if (!checked) {
    // The same sentence goes into the status and back to the caller, so both tell the same story.
    const std::string message = update_error_message(checked.error());
    set_update_check_failed(status, message);
    return unexpected(message);
  }
  if (!checked->release) {
    set_update_up_to_date(status);
    return {};
  }
  set_update_available(status, status_release(*checked->release));
  return {};
}

}  // namespace quorin::updates
