/*
 * Carries one attempt at playing from the request to a running player. start_play passes the
 * room's gate and starts play_worker on a thread of its own, so its caller never waits for the tab
 * or the library. The worker learns from the website tab who is signed in, settles the account,
 * has the library open the player and gives it to the room. A failure on the way is recorded in
 * the room with fail_room, and the worker then ends.
 */
#include "main/play.h"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "framework/threads.h"
#include "main/app_state.h"
#include "main/device_link_worker.h"
#include "main/page_events.h"
#include "quorin/games/games_status.h"
#include "room/play_attempt.h"
#include "website/identity_check.h"
#include "website/quorin_tab.h"

namespace quorin::app {
namespace {

// The account the attempt plays as, or none once fail_room has ended it.
std::optional<std::string> account_to_play(const framework::AppHandle& app, room::Room& room,
                                           const website::Identity& identity) {
  return std::visit(
      [&](const auto& found) -> std::optional<std::string> {
        using Kind = std::decay_t<decltype(found)>;
        if constexpr (std::is_same_v<Kind, website::Person>) {
          start_link(app, found);
          return found.id;
        } else if constexpr (std::is_same_v<Kind, website::identity::Waiting>) {
          room::fail_room(room, found.message);
          return std::nullopt;
        } else if constexpr (std::is_same_v<Kind, website::identity::Offline>) {
          // The service cannot be reached: the last person seen here plays, without a link.
          if (found.last) return found.last->id;
          room::fail_room(room, kQuorinUnreachable);
          return std::nullopt;
        } else {
          // The remaining kinds of identity end here; the signIn member sets this failure apart
          // from the two above, which carry a message alone.
          room::fail_room(room, kSignInToPlay, {{"signIn", true}});
          return std::nullopt;
        }
      },
      identity);
}

}  // namespace

void start_play(const framework::AppHandle& app) {
  const std::shared_ptr<App> state = app.state<App>();
  // A refused attempt starts no thread. update_busy is read once, here; the worker does not look
  // at it again.
  if (!room::open_play_attempt(*state->room, state->update_busy.load())) return;
  framework::spawn_thread([app] { play_worker(app); });
}

void play_worker(const framework::AppHandle& app) {
  const std::shared_ptr<App> state = app.state<App>();
  room::Room& room = *state->room;
  // A main thread busy past one question's limit is asked again while the attempt confirms.
  const website::QuorinTab tab(app, website::kQuorinTabLabel, state->tab_read_limit);
  if (const auto presence = website::await_tab(tab, website::kIdentityTabPatience);
      presence != framework::ViewPresence::present) {
    room::fail_room(room, framework::view_missing_message(presence));
    return;
  }
  const website::Identity identity = website::check_identity(*state->website, tab);
  // Sent before the account is chosen, so it also goes out for an identity that cannot play.
  emit_status(app);
  const std::optional<std::string> account = account_to_play(app, room, identity);
  if (!account) return;

  // A refusal ends the worker without fail_room, before the library is asked to open a player.
  if (!room::enter_checking(room)) return;
  auto open = state->games->play_room(room::current_room_options(room, *account));
  if (!open) {
    // Worked out on failure only, since games_status_json verifies both packs anew.
    const bool previous =
        room::previous_version_usable(games::games_status_json(*state->games, std::nullopt));
    room::fail_room(room, std::move(open).error(), {{"usePrevious", previous}});
    return;
  }
  room::hand_player_to_room(state->room, std::move(open).value());
}

}  // namespace quorin::app
