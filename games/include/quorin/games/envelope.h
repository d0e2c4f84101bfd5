// The envelope: a pack's manifest in Base64 with the Ed25519 signature over it and the id of
// the key that made it; its reader for envelope.json and its verification.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "quorin/games/manifest.h"
#include "quorin/games/rejection.h"
#include "quorin/games/trusted_key.h"
#include "quorin/platform/result.h"

namespace quorin::games {

struct Envelope {
  std::string manifest;   // Base64 of the manifest bytes as they were signed
  std::string key;        // the key id of the signing key
  std::string signature;  // Base64 of the 64-byte signature over the manifest bytes

  friend bool operator==(const Envelope&, const Envelope&) = default;
};

// The largest envelope that is received: the content server's answer, a shipped envelope.json.
inline constexpr std::size_t kMaxEnvelopeBytes = 65'536;

// What envelope_text writes around the three texts, and the least that any envelope text takes
// around them (the array form without blanks).
inline constexpr std::string_view kEnvelopeTextFrame = R"({"manifest":"","key":"","signature":""})";
inline constexpr std::string_view kEnvelopeArrayFrame = R"(["","",""])";

// The largest envelope.json that the pack store writes, and so reads back for a stored version.
// An envelope verifies only with Base64 and hexadecimal texts, which envelope_text writes without
// escapes, so one received in the array form grows by the difference of the frames.
inline constexpr std::size_t kMaxStoredEnvelopeBytes =
    kMaxEnvelopeBytes - kEnvelopeArrayFrame.size() + kEnvelopeTextFrame.size();
static_assert(kMaxStoredEnvelopeBytes == 65'565);

// Reads one envelope from JSON text (an object of exactly the three members, or an array of
// them in order, then blanks only). The error is the JSON reader's message; the content
// client uses this for the server's answer.
Result<Envelope, std::string> parse_envelope(std::string_view text);

// Reads envelope.json at `path`, of at most `limit` bytes: kMaxEnvelopeBytes for one received,
// kMaxStoredEnvelopeBytes for a stored version's. Every failure is a corrupt Rejection: "the
// manifest is missing", "the manifest is too large" or "the manifest envelope is unreadable".
Result<Envelope, Rejection> read_envelope(const std::filesystem::path& path, std::size_t limit);

// The envelope as compact JSON, members in the order manifest, key, signature (envelope.json).
std::string envelope_text(const Envelope& envelope);

// Proves the envelope with the first trusted key of the same id and reads the manifest it
// carries. The manifest is not yet compared with the player profile (`check_manifest`).
Result<Manifest, Rejection> verify_envelope(std::span<const TrustedKey> keys,
                                            const Envelope& envelope);

}  // namespace quorin::games
