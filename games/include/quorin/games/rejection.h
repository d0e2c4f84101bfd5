// Rejection: why a pack is not usable, with its one sentence for the person and its JSON form.
// Every check of a pack reports its problem this way, never as a plain message.
#pragma once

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

// "signature", "incompatible", "corrupt", "failed-to-start" or "unavailable".
std::string_view rejection_kind_name(RejectionKind kind);

// The sentence the person reads, the detail placed unchanged in the kind's sentence.
std::string rejection_sentence(const Rejection& rejection);

// {"detail": ..., "kind": ...} as a sorted JSON object value.
nlohmann::json rejection_json(const Rejection& rejection);

}  // namespace quorin::games
