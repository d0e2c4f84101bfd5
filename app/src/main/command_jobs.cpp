/*
 * Turns the blocking command bodies into jobs for the blocking pool. Each closure owns its body
 * and its shared pointers or values, so the objects it uses stay alive even if the waiting task
 * has gone. The two jobs that question the website tab go through with_quorin_tab and supply the
 * answer for a view that was not found; the others call straight into their body or the game
 * library.
 */
#include "main/command_jobs.h"

#include <utility>

#include "framework/panic.h"
#include "framework/webview_proxy.h"
#include "website/identity_check.h"

namespace quorin::app {

framework::Job<website::UnsavedWork> unsaved_work_job(ProbeUnsavedWork probe,
                                                      framework::AppHandle app,
                                                      std::shared_ptr<website::Website> website,
                                                      bool automation,
                                                      std::chrono::milliseconds read_limit) {
  return framework::spawn_blocking([probe = std::move(probe), app = std::move(app),
                                    website = std::move(website), automation, read_limit] {
    return with_quorin_tab(
        app, read_limit, website::kUnsavedWorkTabPatience,
        [&](const website::QuorinTab& tab) { return probe(*website, tab); },
        [&](framework::ViewPresence missing) -> website::UnsavedWork {
          // Both parts of the test matter. A closed view in automation mode means that there is no
          // page to lose work in, but a silent main thread proves nothing, so that case is refused
          // even in automation mode.
          if (automation && missing == framework::ViewPresence::closed) {
            return website::unsaved_work::Clean{};
          }
          return website::unsaved_work::Refused{framework::view_missing_message(missing)};
        });
  });
}

framework::Job<website::Identity> identity_job(CheckIdentity check, framework::AppHandle app,
                                               std::shared_ptr<website::Website> website,
                                               std::chrono::milliseconds read_limit) {
  return framework::spawn_blocking([check = std::move(check), app = std::move(app),
                                    website = std::move(website), read_limit] {
    // Closed and silent give the same answer here. The check is not called in either case, so
    // nothing writes to the Website.
    return with_quorin_tab(
        app, read_limit, website::kIdentityTabPatience,
        [&](const website::QuorinTab& tab) { return check(*website, tab); },
        [](framework::ViewPresence) -> website::Identity { return website::identity::Unknown{}; });
  });
}

framework::Job<nlohmann::json> update_pack_job(UpdatePack update,
                                               std::shared_ptr<games::Games> games) {
  return framework::spawn_blocking([update = std::move(update), games = std::move(games)] {
    auto outcome = games::write_pack_update_outcome(update(*games));
    // The job's type has no place for an error, so a failed conversion becomes a panic, which the
    // waiting task sees as a JobError. A pack update that failed in the ordinary way is part of
    // the outcome and is written as JSON.
    if (!outcome)
      framework::panic("the pack update outcome could not be written: " + outcome.error());
    return std::move(outcome).value();
  });
}

framework::Job<room::RoomCloseResult> close_room_job(CloseRoom close,
                                                     std::shared_ptr<room::Room> room) {
  // The calling thread can be held for the 15 seconds of the limit plus the grace that the body
  // adds, which is why this runs on the pool.
  return framework::spawn_blocking(
      [close = std::move(close), room = std::move(room)] { return close(*room, kLeaveRoomLimit); });
}

framework::Job<website::LinkOutcome> link_job(ApproveLinkViaTab approve, framework::AppHandle app,
                                              website::Person person, website::LinkWanted wanted) {
  // No tab is looked up here: the body receives the handle and builds its own. `wanted` travels
  // along so that the body can ask it while the link is in progress, not just before the start.
  return framework::spawn_blocking(
      [approve = std::move(approve), app = std::move(app), person = std::move(person),
       wanted = std::move(wanted)] { return approve(app, person, wanted); });
}

framework::Job<Result<nlohmann::json, std::string>> automation_action_job(
    std::shared_ptr<games::Games> games, std::string action, games::ActionOptions options) {
  return framework::spawn_blocking(
      [games = std::move(games), action = std::move(action), options = std::move(options)] {
        // The action's Result is the job's value, so an action that fails still counts as a
        // finished job; callers must check both levels.
        return games::run_action(*games, action, options);
      });
}

}  // namespace quorin::app
