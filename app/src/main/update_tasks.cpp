#include "main/update_tasks.h"

#include "framework/async_runtime.h"
#include "framework/services.h"
#include "updates/hand_over.h"

namespace quorin::app {
namespace {

template <class T, class F>
updates::JobOutcome<T> await_job(F job) {
  auto finished = framework::spawn_blocking(std::move(job)).wait();
  if (!finished) return unexpected(std::move(finished).error().description);
  return std::move(finished).value();
}

}  // namespace

updates::UpdaterSetup app_updater_setup(const framework::AppHandle& handle, const App& app) {
  const auto service = handle.service<framework::Updater>();
  const nlohmann::json settings = service ? service->settings() : nlohmann::json::object();
  return updates::updater_setup(settings, app.update_status.snapshot().current, app.update_settings,
                                app.data_folder);
}

updates::InstallSeam app_install_seam(const framework::AppHandle& handle, App& app) {
  updates::InstallSeam seam;
  const bool automation = app.automation;
  // Without a window there is no website tab to ask and no room can be open.
  seam.probe = [automation]() -> updates::JobOutcome<website::UnsavedWork> {
    if (automation) return website::UnsavedWork(website::unsaved_work::Clean{});
    return await_job<website::UnsavedWork>([] {
      return website::UnsavedWork(website::unsaved_work::Refused{"The Quorin tab is closed."});
    });
  };
  seam.close_room = [automation]() -> updates::JobOutcome<room::RoomCloseResult> {
    if (automation) return room::RoomCloseResult(room::close_result::Stopped{});
    return await_job<room::RoomCloseResult>([] {
      return room::RoomCloseResult(room::close_result::Failed{"Not available in this build yet."});
    });
  };
  seam.hand_over = [handle](const updates::Updater& updater,
                            updates::VerifiedInstaller& installer) {
    return updates::hand_over_to_installer(handle, updater, installer);
  };
  return seam;
}

nlohmann::ordered_json check_update_task(const framework::AppHandle& handle, App& app) {
  static_cast<void>(updates::check_for_update(app.update_status, app_updater_setup(handle, app)));
  return updates::update_status_json(updates::update_status_snapshot(app.update_status));
}

Result<nlohmann::ordered_json, std::string> install_update_task(
    const framework::AppHandle& handle, App& app, const std::optional<std::string>& version) {
  updates::InstallFlags flags{app.update_busy, app.quitting, app.install_updates};
  auto installed = updates::install_update(app.update_status, flags, app_updater_setup(handle, app),
                                           app_install_seam(handle, app), version);
  if (!installed) return unexpected(std::move(installed).error());
  return updates::update_status_json(*installed);
}

}  // namespace quorin::app
