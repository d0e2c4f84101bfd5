// The automation actions: one named action of the library run from start to end, answered as
// JSON. The automation runner of the application passes every action it does not handle itself.
//
//   "play"             play_room for the account (autoplay 2), wait for the player to end
//                      -> {account, exit, save, screenshot, status}
//   "check"            the start check of the current pack -> its Status
//   "status"           the games status for the account
//   "update"           update_pack -> the pack update outcome
//   "sign-in"          a device link, polled until it is no longer pending or the deadline passes
//                      -> {code, poll, status}
//   "sign-out"         auth_sign_out -> the games status without an account
//   "use-previous"     use_previous_version -> the games status for the account
//   "renew-sign-in"    renew_session -> the games status for the account
//   "refresh-sign-in"  check_session -> {poll, status}
//
// The account of an action is settled once before it runs: the one given, else the signed-in
// account, else none.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/games.h"
#include "quorin/games/player.h"
#include "quorin/platform/result.h"

namespace quorin::games {

struct ActionOptions {
  std::optional<Embed> embed;                       // passed to play_room; the runner gives none
  std::optional<std::string> account;               // --account
  std::optional<std::filesystem::path> screenshot;  // --screenshot
};

// How long the waiting actions wait; tests shorten them.
struct ActionLimits {
  std::chrono::milliseconds play{std::chrono::seconds(180)};     // for the player to end
  std::chrono::milliseconds sign_in{std::chrono::seconds(120)};  // for the link's approval
};

// The client name that "sign-in" links this computer under.
inline constexpr std::string_view kAutomationClientName = "Quorin for Windows (automation)";

// The answer, or the message: "Unknown action {}." with the name quoted as a JSON string for a
// name that is not exactly one of the nine, or the message of the action's own step. "play"
// releases the room lock before it returns, whatever happened.
//
// Blocks for as long as the action takes: "play" up to its limit plus the opening of the room,
// "sign-in" up to its limit plus one pause and one poll, "check" and "update" for their start
// checks and downloads. Worker threads and blocking jobs only.
Result<nlohmann::json, std::string> run_action(Games& games, std::string_view action,
                                               const ActionOptions& options,
                                               const ActionLimits& limits = {});

// An exit code as "play" answers it: read as a signed 32-bit number, so a code with its top bit
// set (a Windows exception status) is negative.
std::int32_t signed_exit_code(std::uint32_t code);

}  // namespace quorin::games
