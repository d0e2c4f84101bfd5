// The self-update's command bodies and what they take of App: the updater's setup, the install's
// seam of blocking jobs, the check and install tasks. Task threads only.
#pragma once

#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "main/app_state.h"
#include "main/command_bodies.h"
#include "quorin/platform/result.h"
#include "room/close_room.h"
#include "updates/update_check.h"
#include "updates/update_install.h"
#include "website/unsaved_work.h"

namespace quorin::app {

// The updater's setup from the updater service's settings and App.
updates::UpdaterSetup app_updater_setup(const framework::AppHandle& handle, const App& app);

// The website tab's and the room's answers in the install's own words.
updates::TabWork install_tab_work(const website::UnsavedWork& work);
updates::RoomClosed install_room_closed(const room::RoomCloseResult& closed);

// The install's blocking steps: the unsaved-work job with `probe`, the room-closing job with
// `close`, and the hand-over to the installer.
updates::InstallSeam app_install_seam(const framework::AppHandle& handle, App& app,
                                      ProbeUnsavedWork probe, CloseRoom close);

// One periodic check, run to its end on the calling thread (the periodic update-check thread):
// looks App up through the handle (its absence is a broken invariant: the thread looked first)
// and answers what check_for_update answers.
Result<void, std::string> run_update_check_blocking(const framework::AppHandle& handle);

// The body of app_update_check: runs the check, whatever it answers, and answers the status.
updates::UpdateStatus check_update_task(const framework::AppHandle& handle, App& app);

// The body of app_update_install: the status after the attempt, or the message that ended it.
Result<updates::UpdateStatus, std::string> install_update_task(
    const framework::AppHandle& handle, App& app, const std::optional<std::string>& version,
    ProbeUnsavedWork probe, CloseRoom close);

}  // namespace quorin::app
