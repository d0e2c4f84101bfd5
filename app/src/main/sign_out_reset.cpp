#include "main/sign_out_reset.h"

#include "framework/threads.h"
#include "main/app_state.h"
#include "room/close_room.h"
#include "website/last_person.h"

namespace quorin::app {
namespace {

constexpr std::chrono::seconds kSignOutCloseLimit{15};

}  // namespace

void sign_out_reset(const framework::AppHandle& app) {
  const auto state = app.state<App>();
  state->website->set_identity(website::identity::SignedOut{});
  website::remove_last_person(state->website->account_path);
  static_cast<void>(app.emit_to("shell", "status", nullptr));

  // Before the session ends; how the room ended does not matter here.
  static_cast<void>(room::close_room(*state->room, kSignOutCloseLimit));

  {
    // Raised before the session ends: a link that finishes from now on stores nothing, and its
    // approval ends whatever session its last poll still brought in.
    std::lock_guard lock(state->link_mutex);
    ++state->link.resets;
  }
  static_cast<void>(state->games->auth().auth_sign_out());
  {
    std::lock_guard lock(state->link_mutex);
    state->link.note.reset();
    state->link.linked_account.reset();
    state->link.running = false;
  }
  static_cast<void>(app.emit_to("shell", "status", nullptr));
}

void sign_out_thread(const framework::AppHandle& app) {
  framework::spawn_thread([app] { sign_out_reset(app); });
}

}  // namespace quorin::app
