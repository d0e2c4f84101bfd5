/*
 * Proves that a pack runs by starting the player on it without a window and judging what it leaves
 * behind. check_current_pack has the store verify its current pack, hands it to run_start_check
 * and returns the resulting status as JSON. A run goes through spawn_player and wait_with_timeout,
 * and its status file is read after that. Failures come back as text.
 */
#include "quorin/games/start_check.h"

#include "quorin/games/rejection.h"
#include "quorin/platform/exit_status.h"
#include "quorin/platform/file_system.h"

namespace quorin::games {
namespace {

constexpr float kStartCheckAutoplay = 0.5F;
constexpr std::uint32_t kLaunchContract = 1;

}  // namespace

Result<Status, std::string> run_start_check(const Player& player, const StoredPack& pack,
                                            const std::filesystem::path& check_folder,
                                            std::chrono::milliseconds timeout) {
  (void)platform::remove_tree(check_folder);  // usually it is simply not there yet
  // The folder was emptied first because a status.json left by an earlier run would otherwise pass
  // for this run's answer. For the same reason check_folder must hold nothing worth keeping.
  const std::filesystem::path save_folder = check_folder / "save";
  if (auto made = platform::create_folders(save_folder); !made) {
    return unexpected(platform::os_error_text(made.error()));
  }

  LaunchOptions options;
  options.headless = true;
  options.log_file = check_folder / "player.log";
  options.autoplay = kStartCheckAutoplay;
  options.pack = pack.pack;
  options.status_path = check_folder / "status.json";
  options.save_folder = save_folder;
  auto started = spawn_player(player, options);
  if (!started) {
    return unexpected("the player could not start (" + platform::os_error_text(started.error()) +
                      ")");
  }
  const std::optional<std::uint32_t> code = wait_with_timeout(*started, timeout);
  if (!code) {
    // The cast drops fractions: a timeout of 1500 ms is reported as 1 second.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return unexpected("no answer within " + std::to_string(seconds) + " seconds");
  }

  // Read once, after the player has ended: a half-written file is never judged.
  std::optional<Status> status = read_status(options.status_path);
  // Judged before the exit code, so that a player which ended without a readable status gets the
  // message that says so, with its exit status in brackets.
  if (!status) {
    return unexpected("it exited (" + platform::exit_status_text(*code) +
                      ") without reporting ready");
  }
  if (*code != 0) return unexpected("it exited with " + platform::exit_status_text(*code));
  // An exit code of 0 is not enough: the status must also carry the expected contract number and
  // the final state "exited".
  if (status->contract != kLaunchContract || status->state != "exited") {
    return unexpected(std::string("it did not finish its start check"));
  }
  // The player's own text, as long as its status file: a refusal keeps only a part of it.
  if (status->saved == false) {
    return unexpected("it could not write its save (" +
                      excerpt(status->save_error.value_or("unknown error")) + ")");
  }
  // Compares what the player says it loaded with the manifest of the pack it was given, so a run
  // that picked up some other version does not count as proof for this one.
  if (status->pack.version != pack.manifest.version) {
    return unexpected("it reports version " + std::to_string(status->pack.version) +
                      " but was signed as version " + std::to_string(pack.manifest.version));
  }
  return std::move(*status);
}

Result<nlohmann::json, std::string> check_current_pack(const PackStore& store, const Player& player,
                                                       const std::filesystem::path& data_folder) {
  auto current = verify_current(store);
  if (!current) return unexpected(rejection_sentence(current.error()));
  // The outer result holds a pack that was refused, the inner optional a store without a current
  // pack; both end here as an error text, and no player is started.
  if (!*current) return unexpected(std::string("No pack is installed yet."));
  auto status = run_start_check(player, **current, data_folder / "check", kStartCheckTimeout);
  if (!status) return unexpected(std::move(status).error());
  return status_json(*status);
}

}  // namespace quorin::games
