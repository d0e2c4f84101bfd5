// The bodies that the page's commands reach in the parts that own them, one slot each, so that
// the dispatcher, its tasks and its jobs are independent of who builds them and tests can put a
// fake into exactly the slot they mean. shell_command_bodies() holds the application's own.
// No slot is ever empty.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "main/app_state.h"
#include "quorin/games/pack_update.h"
#include "quorin/platform/result.h"
#include "room/close_room.h"
#include "room/room.h"
#include "updates/update_status.h"
#include "website/identity.h"
#include "website/link_approval.h"
#include "website/quorin_tab.h"
#include "website/unsaved_work.h"
#include "website/website.h"

namespace quorin::app {

// Sets the tab (true: Games), sends "tab". Main thread, or a task thread.
using SetTab = std::function<void(const framework::AppHandle& app, bool games)>;
// The play gate: opens a room for an idle room, or brings an open one to the front.
using StartPlay = std::function<void(const framework::AppHandle& app)>;
// Asks the room to end and waits until it is idle, up to `limit` plus a grace. Blocks.
using CloseRoom =
    std::function<room::RoomCloseResult(room::Room& room, std::chrono::seconds limit)>;
// Starts a device link for the person when one is needed; never waits for it.
using StartLink = std::function<void(const framework::AppHandle& app, const website::Person&)>;
// Asks the website tab who is signed in and stores the answer in the Website. Blocks.
using CheckIdentity =
    std::function<website::Identity(website::Website& website, const website::QuorinTab& tab)>;
// Links this computer to the person's account through the website tab, keeping the session
// only while the link is still wanted. Blocks.
using ApproveLinkViaTab = std::function<website::LinkOutcome(const framework::AppHandle& app,
                                                             const website::Person& person,
                                                             const website::LinkWanted& wanted)>;
// Asks the website tab whether leaving it would lose work. Blocks.
using ProbeUnsavedWork = std::function<website::UnsavedWork(const website::Website& website,
                                                            const website::QuorinTab& tab)>;
// The game library's pack update. Blocks for the download and the start check.
using UpdatePack = std::function<games::PackUpdateOutcome(const games::Games& games)>;

struct CommandBodies {
  // Bodies the dispatcher calls for a command, once the command's arguments have been read.
  // Main thread:
  std::function<Result<void, std::string>(const framework::AppHandle& app, const std::string& tab)>
      show_tab;
  std::function<void(const framework::AppHandle& app, App& state, bool open)> set_modal;
  std::function<nlohmann::json(const framework::AppHandle& app, App& state)> build_status_snapshot;
  std::function<void(room::Room& room, double x, double y, double width, double height,
                     bool visible)>
      place_room_window;
  std::function<Result<void, std::string>(const framework::AppHandle& app, App& state)> sign_out;
  // Task threads:
  std::function<updates::UpdateStatus(const framework::AppHandle& app, App& state)>
      check_update_task;
  std::function<Result<updates::UpdateStatus, std::string>(
      const framework::AppHandle& app, App& state, const std::optional<std::string>& version)>
      install_update_task;

  // Steps of the tasks and jobs.
  SetTab set_tab;
  StartPlay start_play;
  CloseRoom close_room;
  StartLink start_link;
  CheckIdentity check_identity;
  ApproveLinkViaTab approve_link_via_tab;
  ProbeUnsavedWork probe_unsaved_work;
  UpdatePack update_pack;
};

// The application's bodies: each owner's function.
CommandBodies shell_command_bodies();

}  // namespace quorin::app
