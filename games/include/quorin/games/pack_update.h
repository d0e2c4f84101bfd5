// The pack update: fetch the latest signed pack of the game from the content server and install
// it only when it is newer than anything installed, downloads intact and passes its start check.
// The version it replaces becomes the previous version.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "quorin/games/games.h"
#include "quorin/games/rejection.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// The new pack is current now.
struct PackInstalled {
  std::uint64_t version = 0;
  std::string label;                      // the new manifest's label
  std::optional<std::uint64_t> previous;  // the store's previous version after the installation

  friend bool operator==(const PackInstalled&, const PackInstalled&) = default;
};

// The published version is not above the higher of the current and previous versions.
struct PackNothingNewer {
  std::optional<std::uint64_t> current;

  friend bool operator==(const PackNothingNewer&, const PackNothingNewer&) = default;
};

// Nothing was installed; `message` is the Rejection's sentence.
struct PackRejected {
  std::optional<std::uint64_t> version;  // the published version, when it was known
  Rejection reason;
  std::string message;
  std::optional<std::uint64_t> current;  // the store's current version at the refusal

  friend bool operator==(const PackRejected&, const PackRejected&) = default;
};

using PackUpdateOutcome = std::variant<PackInstalled, PackNothingNewer, PackRejected>;

// Never fails: every problem is a PackRejected. Takes the room lock at once (refusing while a
// room is open or another update runs) and then waits for the store lock; both are released
// before it returns. Blocks for the whole download and the 45-second start check: worker
// threads and blocking jobs only, never the main thread.
PackUpdateOutcome update_pack(const Games& games);

// The outcome as a JSON object tagged by "outcome", its keys in ascending byte order:
//   installed      {label, outcome, previous, version}
//   nothing-newer  {current, outcome}
//   rejected       {current, message, outcome, reason {detail, kind}, version}
// A missing number is null, never left out. Fails only if a member writer does, which these
// members never make it do; callers treat a failure as a broken invariant.
Result<nlohmann::json, std::string> write_pack_update_outcome(const PackUpdateOutcome& outcome);

}  // namespace quorin::games
