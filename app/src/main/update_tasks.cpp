/*
 * Joins the updates code to the running application. App's status, settings, data folder and
 * downloads go into an UpdaterSetup, while probing the website, closing the room and handing over
 * to the installer become callbacks in an InstallSeam. A check needs the setup alone; an install
 * takes the setup, the seam and the flags. What the website and the room answer is translated into
 * the install's own types on the way back. Waiting for either job blocks the thread that runs the
 * callback.
 */
#include "main/update_tasks.h"

#include <type_traits>
#include <variant>

#include "framework/services.h"
#include "main/app_config.h"
#include "main/command_jobs.h"
#include "main/shutdown.h"
#include "updates/hand_over.h"

namespace quorin::app {
namespace {

// The job's value in the install's words, or the runtime's description of its failure.
template <class T, class Adapt>
auto awaited(framework::Job<T> job, Adapt adapt)
    -> updates::JobOutcome<std::invoke_result_t<Adapt, const T&>> {
  // Two kinds of failure stay apart here: a job that did not finish gives only its description as
  // the error and adapt is not run, while a refusal or a failed close is an ordinary value that
  // adapt translates.
  auto finished = job.wait();
  if (!finished) return unexpected(std::move(finished).error().description);
  return adapt(*finished);
}

}  // namespace

updates::TabWork install_tab_work(const website::UnsavedWork& work) {
  namespace answered = website::unsaved_work;
  namespace words = updates::tab_work;
  if (std::holds_alternative<answered::Clean>(work)) return words::Clean{};
  if (std::holds_alternative<answered::Unsaved>(work)) return words::Unsaved{};
  // std::get throws when another alternative is held, so an alternative added to UnsavedWork needs
  // its own test above this line.
  return words::Refused{std::get<answered::Refused>(work).message};
}

updates::RoomClosed install_room_closed(const room::RoomCloseResult& closed) {
  namespace answered = room::close_result;
  namespace words = updates::room_closed;
  if (std::holds_alternative<answered::Saved>(closed)) return words::Saved{};
  if (std::holds_alternative<answered::Stopped>(closed)) return words::Stopped{};
  return words::Failed{std::get<answered::Failed>(closed).message};
}

updates::UpdaterSetup app_updater_setup(const framework::AppHandle& handle, const App& app) {
  // The service carries the configuration's "updater" entry; without it, the same compiled entry.
  const auto service = handle.service<framework::UpdaterConfiguration>();
  const nlohmann::json settings = service ? service->settings() : updater_settings();
  updates::UpdaterSetup setup = updates::updater_setup(
      settings, app.update_status.snapshot().current, app.update_settings, app.data_folder);
  // updater_setup takes no downloads argument, so the member is filled in afterwards. Checks and
  // installs both get it by building their setup here.
  setup.downloads = app.downloads;
  return setup;
}

updates::InstallSeam app_install_seam(const framework::AppHandle& handle, App& app,
                                      ProbeUnsavedWork probe, CloseRoom close) {
  updates::InstallSeam seam;
  // The callback keeps its own copies of these members instead of a reference to app. The probe is
  // passed on without being moved, so the callback still holds it after a call.
  seam.probe = [handle, probe = std::move(probe), website = app.website,
                automation = app.automation, read_limit = app.tab_read_limit] {
    return awaited(unsaved_work_job(probe, handle, website, automation, read_limit),
                   install_tab_work);
  };
  seam.close_room = [close = std::move(close), room = app.room] {
    return awaited(close_room_job(close, room), install_room_closed);
  };
  seam.hand_over = [handle](const updates::UpdateClient& updater,
                            updates::VerifiedInstaller& installer) {
    return updates::hand_over_to_installer(handle, updater, installer);
  };
  seam.claim_returned = [handle] { quit_after_hand_over(handle); };
  return seam;
}

Result<void, std::string> run_update_check_blocking(const framework::AppHandle& handle) {
  // Holding the shared pointer to the end of the call keeps App alive while the check runs.
  const std::shared_ptr<App> app = handle.state<App>();
  return updates::check_for_update(app->update_status, app_updater_setup(handle, *app));
}

updates::UpdateStatus check_update_task(const framework::AppHandle& handle, App& app) {
  // The error text is dropped, so a failed check shows in the answer only as far as update_status
  // records it.
  static_cast<void>(updates::check_for_update(app.update_status, app_updater_setup(handle, app)));
  return updates::update_status_snapshot(app.update_status);
}

Result<updates::UpdateStatus, std::string> install_update_task(
    const framework::AppHandle& handle, App& app, const std::optional<std::string>& version,
    ProbeUnsavedWork probe, CloseRoom close) {
  // These flags end with this call, so install_update must not keep a reference to them.
  updates::InstallFlags flags{app.update_busy, app.quitting, app.install_updates};
  return updates::install_update(app.update_status, flags, app_updater_setup(handle, app),
                                 app_install_seam(handle, app, std::move(probe), std::move(close)),
                                 version);
}

}  // namespace quorin::app
