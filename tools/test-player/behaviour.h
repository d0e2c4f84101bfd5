// What the stand-in does in one run, read from the JSON payload that follows the 20-byte pack
// header. The player's environment is cleared, so the pack itself is how a test picks a mode.
// README.md lists every member.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorin::test_player {

enum class Stop { exit, hang, crash };

// The window of an embedded run: owned by --wid, without an owner, or none at all.
enum class WindowKind { owned, unowned, none };

struct Behaviour {
  bool status = true;                               // write status.json at all
  bool ready = true;                                // reach "ready" (else stay "starting")
  std::uint64_t frames = 60;                        // frames reported once ready
  std::uint32_t contract = 1;                       // launch contract reported
  std::optional<std::uint64_t> version;             // reported pack version (else envelope.json's)
  std::optional<std::string> label;                 // reported pack label (else envelope.json's)
  std::string state = "exited";                     // the last state written
  nlohmann::json saved = true;                      // true, false or null
  nlohmann::json save_error = nullptr;              // a text or null
  std::vector<std::string> omit;                    // status.json keys left out
  nlohmann::json extra = nlohmann::json::object();  // members added to status.json
  std::optional<std::string> status_text;           // written as the last status.json, verbatim
  std::optional<std::array<double, 3>> start;       // position when there is no save yet
  std::string save = "write";                       // "write", "none" or "garbage"
  double save_offset = 0;                           // added to x in save.json only
  std::uint64_t play_ms = 0;                        // time spent playing before saving
  std::optional<std::string> play_until;            // a file: plays until it exists
  Stop stop = Stop::exit;
  int exit = 0;  // exit code when stop is "exit"
  // An embedded run's window, made before "ready", or `window_ms` after it when given.
  WindowKind window = WindowKind::owned;
  std::optional<std::uint64_t> window_ms;
  bool decoy = false;                 // an unowned window of the same process first
  std::string ready_state = "ready";  // the state written at readiness
  std::uint64_t close_ms = 0;         // from the close request to the save
};

// The behaviour in `pack_bytes`: the JSON object right after the 20-byte header (anything after
// it is filler). No object there gives the normal run; a malformed one gives an error.
struct ReadBehaviour {
  std::optional<Behaviour> behaviour;
  std::string error;
};
ReadBehaviour read_behaviour(const std::string& pack_bytes);

}  // namespace quorin::test_player
