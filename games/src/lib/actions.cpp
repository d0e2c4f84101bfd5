#include "quorin/games/actions.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>
#include <utility>

#include "quorin/games/games_status.h"
#include "quorin/games/pack_update.h"
#include "quorin/games/player_status.h"
#include "quorin/games/room.h"
#include "quorin/games/saves.h"
#include "quorin/games/sign_in_progress.h"

namespace quorin::games {
namespace {

using nlohmann::json;
using Answer = Result<json, std::string>;

constexpr std::string_view kSignInToPlay = "Sign in to Quorin to play.";
constexpr std::string_view kPlayerDidNotFinish = "The player did not finish.";
constexpr std::string_view kPlayerDidNotReport = "The player did not report.";
constexpr float kPlayAutoplay = 2.0F;
constexpr std::chrono::seconds kDefaultPollPause{3};
// The longest pause a sleep can take without its count overflowing.
constexpr auto kLongestPause =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());

// One run of one action.
struct ActionRun {
  Games& games;
  const ActionOptions& options;
  const ActionLimits& limits;
  std::optional<std::string> account;  // settled before the action runs
};

json status_for(const Games& games, const std::optional<std::string>& account) {
  return games_status_json(games,
                           account ? std::optional<std::string_view>(*account) : std::nullopt);
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// The name as a JSON string: quotation marks around it, a backslash before `"` and `\`, control
// characters escaped. A byte that is not UTF-8 becomes U+FFFD, so the message stays writable.
std::string quoted(std::string_view name) {
  return json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// `pollSeconds` of the start answer when it is a whole number from 0 up, else 3 seconds.
std::chrono::seconds poll_pause(const json& start_answer) {
  const auto found = start_answer.find("pollSeconds");
  if (found == start_answer.end()) return kDefaultPollPause;
  std::uint64_t seconds = 0;
  if (found->is_number_unsigned()) {
    seconds = found->get<std::uint64_t>();
  } else if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    seconds = static_cast<std::uint64_t>(found->get<std::int64_t>());
  } else {
    return kDefaultPollPause;
  }
  const auto longest = static_cast<std::uint64_t>(kLongestPause.count());
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, longest)));
}

// The room is dropped on every return after play_room, which releases the room lock. The run is
// not judged: any exit, saved or not, gives an answer.
Answer play(ActionRun& run) {
  if (!run.account) return unexpected(std::string(kSignInToPlay));
  RoomOptions room_options;
  room_options.embed = run.options.embed;
  room_options.autoplay = kPlayAutoplay;
  room_options.account = *run.account;
  room_options.screenshot = run.options.screenshot;
  const OpenRoom room = QUORIN_TRY(run.games.play_room(room_options));

  const std::optional<std::uint32_t> code = wait_with_timeout(room.player, run.limits.play);
  if (!code) return unexpected(std::string(kPlayerDidNotFinish));
  std::optional<Status> status = read_status(room.status_path);
  if (!status) return unexpected(std::string(kPlayerDidNotReport));
  std::optional<json> save = read_save(run.games.saves(), *run.account);

  json answer = json::object();
  answer["account"] = *run.account;
  answer["exit"] = signed_exit_code(*code);
  answer["save"] = save ? std::move(*save) : json();
  answer["screenshot"] = run.options.screenshot ? json(path_text(*run.options.screenshot)) : json();
  answer["status"] = status_json(*status);
  return answer;
}

// The first poll comes one pause after the code; a link nobody approves in time is no failure:
// its answer shows the pending progress.
Answer sign_in(ActionRun& run) {
  const json start = QUORIN_TRY(run.games.request_sign_in_code(kAutomationClientName));
  const std::chrono::seconds pause = poll_pause(start);
  const auto deadline = std::chrono::steady_clock::now() + run.limits.sign_in;
  SignInProgress progress;
  for (;;) {
    std::this_thread::sleep_for(pause);
    progress = QUORIN_TRY(run.games.poll_pending_sign_in());
    if (progress.state != SignInProgress::State::kPending) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  const std::optional<std::string> account = run.games.auth().signed_in_account();
  json answer = json::object();
  answer["code"] = start.contains("code") ? start["code"] : json();
  answer["poll"] = sign_in_progress_json(progress);
  answer["status"] = status_for(run.games, account);
  return answer;
}

Answer refresh_sign_in(ActionRun& run) {
  const SignInProgress progress = QUORIN_TRY(run.games.auth().check_session());
  const std::optional<std::string> account = run.games.auth().signed_in_account();
  json answer = json::object();
  answer["poll"] = sign_in_progress_json(progress);
  answer["status"] = status_for(run.games, account);
  return answer;
}

Answer sign_out(ActionRun& run) {
  QUORIN_TRY_VOID(run.games.auth().auth_sign_out());
  return status_for(run.games, std::nullopt);
}

Answer use_previous(ActionRun& run) {
  QUORIN_TRY_VOID(run.games.use_previous_version());
  return status_for(run.games, run.account);
}

Answer renew_sign_in(ActionRun& run) {
  QUORIN_TRY_VOID(run.games.auth().renew_session());
  return status_for(run.games, run.account);
}

Answer check(ActionRun& run) {
  return run.games.check_current();
}

Answer status(ActionRun& run) {
  return status_for(run.games, run.account);
}

Answer update(ActionRun& run) {
  auto written = write_pack_update_outcome(update_pack(run.games));
  // The member writers fail only on a value that is not an object: a broken invariant.
  if (!written) std::abort();
  return std::move(written).value();
}

struct Action {
  std::string_view name;
  Answer (*run)(ActionRun&);
};

constexpr std::array kActions{
    Action{"play", play},
    Action{"check", check},
    Action{"status", status},
    Action{"update", update},
    Action{"sign-in", sign_in},
    Action{"sign-out", sign_out},
    Action{"use-previous", use_previous},
    Action{"renew-sign-in", renew_sign_in},
    Action{"refresh-sign-in", refresh_sign_in},
};

}  // namespace

Result<nlohmann::json, std::string> run_action(Games& games, std::string_view action,
                                               const ActionOptions& options,
                                               const ActionLimits& limits) {
  ActionRun run{games, options, limits,
                options.account ? options.account : games.auth().signed_in_account()};
  for (const Action& known : kActions) {
    if (known.name == action) return known.run(run);
  }
  return unexpected("Unknown action " + quoted(action) + ".");
}

std::int32_t signed_exit_code(std::uint32_t code) {
  return static_cast<std::int32_t>(code);
}

}  // namespace quorin::games
