// Rejection: why a pack is not usable, with its one sentence for the person and its JSON form.
// Every check of a pack reports its problem this way, never as a plain message.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace quorin::games {

// The classes of pack problems, in their documented order.
enum class RejectionKind {
  signature,        // the envelope does not prove the manifest
  incompatible,     // the manifest cannot be read, or the pack does not fit this player
  corrupt,          // stored or downloaded data is damaged or missing
  failed_to_start,  // the start check of a new pack failed
  unavailable,      // the pack cannot be fetched, read or stored; the detail is a whole sentence
};

struct Rejection {
  RejectionKind kind = RejectionKind::corrupt;
  // A lower-case phrase without a final full stop that reads inside the kind's sentence; for
  // the kind unavailable a whole sentence.
  std::string detail;

  friend bool operator==(const Rejection&, const Rejection&) = default;
};

// Text from outside the program (the player's save error, a signed manifest's strings, the JSON
// reader's words about them, a download's or a disk's error text) enters a detail as an excerpt of
// at most this many bytes, so that a refusal's sentence, and the history that keeps it, stay small.
inline constexpr std::size_t kMaxExcerptBytes = 2048;

// The longest sentence of any Rejection: beside at most one excerpt, its own words and a system's
// error text take far fewer bytes than another excerpt.
inline constexpr std::size_t kMaxRejectionSentenceBytes = 2 * kMaxExcerptBytes;

// `text` whole when it has at most kMaxExcerptBytes bytes; otherwise its start, cut before a
// character that would not fit whole, and "…", kMaxExcerptBytes bytes at most in all.
std::string excerpt(std::string_view text);

// "signature", "incompatible", "corrupt", "failed-to-start" or "unavailable".
std::string_view rejection_kind_name(RejectionKind kind);

// The sentence the person reads, the detail placed unchanged in the kind's sentence.
std::string rejection_sentence(const Rejection& rejection);

// {"detail": ..., "kind": ...} as a sorted JSON object value.
nlohmann::json rejection_json(const Rejection& rejection);

}  // namespace quorin::games
