/*
 * Links an account in the background under a claim kept in the shared link state. start_link takes
 * the claim and spawns the worker, which runs the approval with the link lock released, then
 * stores the outcome and tells the page. The reset count read with the claim travels along, so
 * that a result from before a sign-out reset is recognised and dropped.
 */
#include "main/device_link_worker.h"

#include "framework/threads.h"
#include "website/quorin_tab.h"

namespace quorin::app {

std::optional<std::uint64_t> claim_link(LinkState& link, const std::string& person_id) {
  if (link.running) return std::nullopt;
  if (link.linked_account == person_id) return std::nullopt;
  link.running = true;
  return link.resets;
}

bool store_link_outcome(LinkState& link, const website::LinkOutcome& outcome,
                        const std::string& person_id, std::uint64_t started_resets) {
  // The reset cleared running already, and a newer worker may have set it again.
  if (link.resets != started_resets) return false;
  link.running = false;
  // Remembering the account makes claim_link refuse it while the value stands, so a later
  // start_link does not try again. A plain failure leaves only its note, and the next call may
  // retry.
  if (const auto* start_failed = std::get_if<website::link_outcome::StartFailed>(&outcome)) {
    link.note = start_failed->message;
    link.linked_account = person_id;
  } else if (const auto* failed = std::get_if<website::link_outcome::Failed>(&outcome)) {
    link.note = failed->message;
  } else {
    link.note.reset();
  }
  return true;
}

website::LinkWanted no_sign_out_since(framework::AppHandle app, std::uint64_t started_resets) {
  return [app = std::move(app), started_resets] {
    const auto state = app.state<App>();
    std::lock_guard lock(state->link_mutex);
    return state->link.resets == started_resets;
  };
}

void start_link(const framework::AppHandle& app, const website::Person& person) {
  const auto state = app.state<App>();
  if (state->games->pack_source() == nullptr) return;
  if (state->games->auth().signed_in_account() == person.id) return;
  std::optional<std::uint64_t> started;
  {
    // The scope frees the lock before the thread starts; the running flag, not the lock, keeps a
    // second worker out.
    std::lock_guard lock(state->link_mutex);
    started = claim_link(state->link, person.id);
  }
  if (!started) return;
  framework::spawn_thread(
      [app, person, resets = *started] { link_status_thread(app, person, resets); });
}

void link_status_thread(const framework::AppHandle& app, const website::Person& person,
                        std::uint64_t started_resets) {
  const auto state = app.state<App>();
  const website::QuorinTab tab(app, website::kQuorinTabLabel, state->tab_read_limit);
  // A reset after the approval's own check ends the session itself, after raising the count
  // that makes the store below refuse.
  const website::LinkOutcome outcome = website::approve_link_via_tab(
      *state->games, *state->website, tab, person, no_sign_out_since(app, started_resets));
  {
    // Locked only for the store: the check handed to the approval takes this same mutex.
    std::lock_guard lock(state->link_mutex);
    static_cast<void>(store_link_outcome(state->link, outcome, person.id, started_resets));
  }
  static_cast<void>(app.emit_to("shell", "status", nullptr));
}

}  // namespace quorin::app
