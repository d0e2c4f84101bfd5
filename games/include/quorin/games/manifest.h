// The signed manifest of a pack, what this player accepts, and the check of one against the
// other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorin/games/rejection.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// What this player accepts. The library fixes it when it opens (see `room_player_profile`).
struct PlayerProfile {
  std::string game;
  std::string engine;  // major and minor version joined by "."
  std::uint32_t contract = 0;

  friend bool operator==(const PlayerProfile&, const PlayerProfile&) = default;
};

// The profile the library fixes: game "room", engine "4.7", launch contract 1.
PlayerProfile room_player_profile();

// The manifest's members in their declared (and signed) order.
struct Manifest {
  std::uint32_t format = 0;
  std::string game;
  std::uint64_t version = 0;
  std::string label;
  std::string engine;
  std::uint32_t contract = 0;
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

inline constexpr std::uint64_t kMaxPackSize = 536'870'912;  // 512 MiB
inline constexpr std::size_t kMaxLabelCharacters = 80;

// Reads exactly these bytes as a Manifest: one JSON object (or array) with exactly the nine
// members, nothing but blanks after it. The error is the JSON reader's message, ending in
// " at line L column C".
Result<Manifest, std::string> parse_manifest(std::string_view bytes);

// The manifest as compact JSON text, members in declared order (what a signer signs).
std::string manifest_text(const Manifest& manifest);

// The seven ordered tests against the profile; the first failure is an incompatible Rejection.
Result<void, Rejection> check_manifest(const Manifest& manifest, const PlayerProfile& profile);

}  // namespace quorin::games
