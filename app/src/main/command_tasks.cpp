#include "main/command_tasks.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "main/command_jobs.h"
#include "main/device_link_worker.h"
#include "main/page_events.h"
#include "website/identity.h"

namespace quorin::app {
namespace {

// A device link that a pack update runs itself, and the sign-out resets it started under.
struct UpdateLink {
  website::Person person;
  std::uint64_t resets = 0;
};

// The link to run before a pack update: for the website's person (or the last one seen, while
// the service is unreachable) unless the game library already holds that account. The link is
// claimed in the link state, so that no device-link worker starts a second approval meanwhile:
// each approval first ends the library's session and replaces the other's code, which could
// leave this computer unlinked although one of them succeeded.
std::optional<UpdateLink> claim_update_link(App& state) {
  std::optional<website::Person> person = website::known_person(state.website->current_identity());
  if (!person) return std::nullopt;
  if (state.games->auth().signed_in_account() == person->id) return std::nullopt;
  std::lock_guard lock(state.link_mutex);
  if (state.link.running) return std::nullopt;
  state.link.running = true;
  return UpdateLink{std::move(*person), state.link.resets};
}

// Gives the claim back, whatever became of the job; a failure's text becomes the link note and
// a link leaves the note as it was. After a sign-out reset the link state is no longer this
// claim's (a worker may hold it by now), so nothing is touched; nor is the session: a reset
// before the approval's check had it end the session under the link-exchange lock, and one
// after ends it itself.
void end_update_link(App& state, const UpdateLink& link,
                     const Result<website::LinkOutcome, framework::JobError>& finished) {
  std::lock_guard lock(state.link_mutex);
  if (state.link.resets != link.resets) return;
  state.link.running = false;
  if (!finished) return;
  std::visit(
      [&](const auto& outcome) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(outcome)>,
                                      website::link_outcome::Linked>) {
          state.link.note = outcome.message;
        }
      },
      *finished);
}

}  // namespace

nlohmann::json games_play_task(const CommandBodies& bodies, const framework::AppHandle& app,
                               App& state) {
  // The tab switch touches the web views: it goes to the main thread, ahead of the gate's
  // "room" event, and is not waited for.
  app.run_on_main_thread([set_tab = bodies.set_tab, app] { set_tab(app, true); });
  bodies.start_play(app);
  return room::current_room_json(*state.room);
}

Result<bool, std::string> room_leave_task(const CommandBodies& bodies, App& state) {
  auto finished = close_room_job(bodies.close_room, state.room).wait();
  if (!finished) return unexpected(std::move(finished).error().description);
  return std::holds_alternative<room::close_result::Saved>(*finished);
}

Result<nlohmann::json, std::string> games_update_task(const CommandBodies& bodies,
                                                      const framework::AppHandle& app, App& state) {
  if (std::optional<UpdateLink> link = claim_update_link(state)) {
    auto linked = link_job(bodies.approve_link_via_tab, app, link->person,
                           no_sign_out_since(app, link->resets))
                      .wait();
    end_update_link(state, *link, linked);
    if (!linked) return unexpected(std::move(linked).error().description);
  }
  auto updated = update_pack_job(bodies.update_pack, state.games).wait();
  if (!updated) return unexpected(std::move(updated).error().description);
  emit_status(app);
  return std::move(updated).value();
}

Result<nlohmann::json, std::string> identity_check_task(const CommandBodies& bodies,
                                                        const framework::AppHandle& app,
                                                        App& state) {
  auto finished =
      identity_job(bodies.check_identity, app, state.website, state.tab_read_limit).wait();
  if (!finished) return unexpected(std::move(finished).error().description);
  // A person seen only earlier (offline) is not linked: the website could not confirm them.
  if (const auto* person = std::get_if<website::Person>(&*finished)) {
    bodies.start_link(app, *person);
  }
  return website::identity_json(*state.website);
}

}  // namespace quorin::app
