#include "main/command_bodies.h"

#include "main/play.h"
#include "main/status_snapshot.h"
#include "main/tabs.h"
#include "main/update_tasks.h"
#include "room/close_room.h"
#include "room/player_window.h"

namespace quorin::app {

// A slot's owner replaces its stand-in here with the real function once it is built. Command
// bodies left empty reject their command.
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
  bodies.start_link = [](const framework::AppHandle&, const website::Person&) {};
  // Nothing asked, so nothing is stored either.
  bodies.check_identity = [](website::Website&, const website::QuorinTab&) -> website::Identity {
    return website::identity::Unknown{};
  };
  bodies.approve_link_via_tab = [](const framework::AppHandle&,
                                   const website::Person&) -> website::LinkOutcome {
    return website::link_outcome::Failed{kNotAvailableMessage};
  };
  bodies.probe_unsaved_work = [](const website::Website&,
                                 const website::QuorinTab&) -> website::UnsavedWork {
    return website::unsaved_work::Refused{kNotAvailableMessage};
  };
  bodies.update_pack = [](const games::Games& games) { return games::update_pack(games); };
  bodies.check_update_task = check_update_task;
  // Last, so that the install waits on the probe and the room close filled in above.
  bodies.install_update_task = [probe = bodies.probe_unsaved_work, close = bodies.close_room](
                                   const framework::AppHandle& app, App& state,
                                   const std::optional<std::string>& version) {
    return install_update_task(app, state, version, probe, close);
  };
  return bodies;
}

}  // namespace quorin::app
