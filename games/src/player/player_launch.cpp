#include <thread>

#include "quorin/games/player.h"

namespace quorin::games {

Result<PlayerProcess, platform::OsError> spawn_player(const Player& player,
                                                      const LaunchOptions& options) {
  return platform::start_process(build_player_command(player, options));
}

std::optional<std::uint32_t> wait_with_timeout(const PlayerProcess& player,
                                               std::chrono::milliseconds timeout) {
  constexpr auto kPoll = std::chrono::milliseconds(50);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto ended = player.exit_code_now();
    if (!ended) break;
    if (*ended) return **ended;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPoll);
  }
  // Too late, or the question failed: the player is ended, and its errors are no news.
  (void)player.terminate();
  (void)player.wait();
  return std::nullopt;
}

}  // namespace quorin::games
