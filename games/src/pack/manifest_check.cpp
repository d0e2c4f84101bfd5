/*
 * Decides whether a parsed manifest fits a given player profile and whether its values are within
 * range. The checks run in a fixed order and the first that fails gives the refusal, so a manifest
 * with several faults reports just one. Format, game, engine and contract must equal the expected
 * values exactly; no newer or older one is accepted.
 */
#include <algorithm>

#include "quorin/games/manifest.h"

namespace quorin::games {
namespace {

Rejection incompatible(std::string detail) {
  return Rejection{RejectionKind::incompatible, std::move(detail)};
}

// Unicode scalar values of valid UTF-8 text: every byte that is not a continuation byte.
std::size_t character_count(std::string_view text) {
  // For "é", bytes C3 A9, C3 masks to C0 and is counted while A9 masks to 80 and is not, giving 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool is_pack_file_name(std::string_view name) {
  // With no slash, backslash or colon among the permitted bytes, the name cannot carry a path. A
  // bare ".pck" has the four bytes but fails on its leading dot, so the shortest accepted name is
  // like "a.pck".
  return name.size() >= 4 && name.size() <= 64 && name.ends_with(".pck") && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), is_name_byte);
}

bool is_sha256_hex(std::string_view text) {
  // Uppercase hex is refused, so a digest has a single accepted spelling.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

PlayerProfile room_player_profile() {
  return PlayerProfile{"room", "4.7", 1};
}

Result<void, Rejection> check_manifest(const Manifest& manifest, const PlayerProfile& profile) {
  if (manifest.format != 1) {
    return unexpected(incompatible("manifest format " + std::to_string(manifest.format)));
  }
  // The game and the engine are the manifest's own texts, as long as its envelope allows.
  if (manifest.game != profile.game) {
    return unexpected(incompatible("it is for the game " + excerpt(manifest.game)));
  }
  if (manifest.engine != profile.engine) {
    return unexpected(incompatible("made for engine " + excerpt(manifest.engine) +
                                   ", this player runs " + profile.engine));
  }
  if (manifest.contract != profile.contract) {
    return unexpected(incompatible("launch contract " + std::to_string(manifest.contract) +
                                   ", this player speaks " + std::to_string(profile.contract)));
  }
  if (manifest.version == 0 || character_count(manifest.label) > kMaxLabelCharacters) {
    return unexpected(incompatible("version or label out of range"));
  }
  if (!is_pack_file_name(manifest.file) || manifest.size < 1 || manifest.size > kMaxPackSize) {
    return unexpected(incompatible("file name or size out of range"));
  }
  if (!is_sha256_hex(manifest.sha256)) return unexpected(incompatible("digest is not SHA-256"));
  return {};
}

}  // namespace quorin::games
