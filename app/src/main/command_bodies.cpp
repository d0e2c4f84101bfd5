/*
 * Fills the table of command bodies with the application's own functions. Most slots take a
 * function directly; lambdas adapt those that need the App looked up, a website tab built or
 * another slot's body. Sign-out and the update install are composed from slots filled earlier, so
 * the order of the assignments matters.
 */
#include "main/command_bodies.h"

#include "main/device_link_worker.h"
#include "main/play.h"
#include "main/status_snapshot.h"
#include "main/tabs.h"
#include "main/update_tasks.h"
#include "room/close_room.h"
#include "room/player_window.h"
#include "website/identity_check.h"
#include "website/navigation.h"

namespace quorin::app {

CommandBodies shell_command_bodies() {
  CommandBodies bodies;
  bodies.show_tab = [](const framework::AppHandle& app, const std::string& tab) {
    return show_tab(app, tab);
  };
  bodies.set_modal = set_modal;
  bodies.build_status_snapshot = build_status_snapshot;
  bodies.set_tab = set_tab;
  bodies.start_play = start_play;
  bodies.place_room_window = room::place_room_window;
  bodies.close_room = room::close_room;
  bodies.start_link = start_link;
  bodies.check_identity = website::check_identity;
  bodies.approve_link_via_tab = [](const framework::AppHandle& app, const website::Person& person,
                                   const website::LinkWanted& wanted) -> website::LinkOutcome {
    // The App is looked up at each call, through the handle, so this body works only where the App
    // is managed by the framework.
    const auto state = app.state<App>();
    const website::QuorinTab tab(app, website::kQuorinTabLabel, state->tab_read_limit);
    return website::approve_link_via_tab(*state->games, *state->website, tab, person, wanted);
  };
  bodies.probe_unsaved_work = website::probe_unsaved_work;
  // After set_tab, which it shows the website tab with.
  bodies.sign_out = [set_tab = bodies.set_tab](const framework::AppHandle& app,
                                               App& state) -> Result<void, std::string> {
    // The callback refers to this call's `app` and to the captured `set_tab`, so it must not be
    // kept after the call ends. The captured body is a copy: putting another function into the
    // set_tab slot later does not change what sign-out calls.
    return website::sign_out(app, *state.website,
                             [&app, &set_tab](bool games) { set_tab(app, games); });
  };
  bodies.update_pack = [](const games::Games& games) { return games::update_pack(games); };
  bodies.check_update_task = check_update_task;
  // Last, so that the install waits on the probe and the room close filled in above.
  bodies.install_update_task = [probe = bodies.probe_unsaved_work, close = bodies.close_room](
                                   const framework::AppHandle& app, App& state,
                                   const std::optional<std::string>& version) {
    // `probe` and `close` are likewise copies from the time of building; replacing those slots
    // afterwards leaves this body with the earlier ones.
    return install_update_task(app, state, version, probe, close);
  };
  return bodies;
}

}  // namespace quorin::app
