// The shell's blocking jobs: whatever a page task (or the update install, or the automation
// runner) must wait for. Each job is handed to the blocking pool with its own copies of what it
// needs, runs once to its end whether or not anybody still waits for it, and gives back one
// value; a panic inside it reaches the awaiting task as its JobError. Any thread but the main
// thread may wait for one.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "framework/async_runtime.h"
#include "main/command_bodies.h"
#include "quorin/games/actions.h"
#include "quorin/games/games.h"
#include "quorin/platform/result.h"
#include "room/close_room.h"
#include "room/room.h"
#include "website/identity.h"
#include "website/link_approval.h"
#include "website/quorin_tab.h"
#include "website/unsaved_work.h"
#include "website/website.h"

namespace quorin::app {

// How long leaving the room waits for the player to save.
inline constexpr std::chrono::seconds kLeaveRoomLimit{15};

// Runs `present` with the website tab when its web view exists, else `missing` with how the
// lookup ended: closed, or silent when the main thread gave no answer within `patience` (each
// question waiting at most `read_limit`). Off the main thread only: the main thread must
// deliver the lookup, and the scripts that `present` runs.
template <class Present, class Missing>
auto with_quorin_tab(const framework::AppHandle& app, std::chrono::milliseconds read_limit,
                     std::chrono::milliseconds patience, Present present, Missing missing) {
  const website::QuorinTab tab(app, website::kQuorinTabLabel, read_limit);
  const framework::ViewPresence presence = website::await_tab(tab, patience);
  if (presence == framework::ViewPresence::present) return present(tab);
  return missing(presence);
}

// Whether the website tab holds unsaved work. Without its web view: clean in automation mode
// (no window exists there), else refused with "The Quorin tab is closed."; refused with "The
// Quorin tab did not answer." when the main thread never said.
framework::Job<website::UnsavedWork> unsaved_work_job(ProbeUnsavedWork probe,
                                                      framework::AppHandle app,
                                                      std::shared_ptr<website::Website> website,
                                                      bool automation,
                                                      std::chrono::milliseconds read_limit);

// Who is signed in, stored in the Website by the check. Without the website's web view, or an
// answer about it, the unknown identity, and the Website keeps the identity it remembered.
framework::Job<website::Identity> identity_job(CheckIdentity check, framework::AppHandle app,
                                               std::shared_ptr<website::Website> website,
                                               std::chrono::milliseconds read_limit);

// The pack update and its outcome as JSON (keys sorted).
framework::Job<nlohmann::json> update_pack_job(UpdatePack update,
                                               std::shared_ptr<games::Games> games);

// Closing the room with the leave limit.
framework::Job<room::RoomCloseResult> close_room_job(CloseRoom close,
                                                     std::shared_ptr<room::Room> room);

// The device-link approval for `person`, keeping its session only while it is `wanted`.
framework::Job<website::LinkOutcome> link_job(ApproveLinkViaTab approve, framework::AppHandle app,
                                              website::Person person, website::LinkWanted wanted);

// One of the game library's automation actions: its JSON answer or its error text.
framework::Job<Result<nlohmann::json, std::string>> automation_action_job(
    std::shared_ptr<games::Games> games, std::string action, games::ActionOptions options);

}  // namespace quorin::app
