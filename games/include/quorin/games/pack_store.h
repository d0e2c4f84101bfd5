// The pack store of one game: its folder layout, its lock, and its state file state.json with the
// current version, the previous version and a short history. Nothing is kept in memory between
// calls except the store's fixed description. Every operation blocks the caller's thread; any
// thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/games/json_record.h"
#include "quorin/games/manifest.h"
#include "quorin/games/rejection.h"
#include "quorin/games/trusted_key.h"
#include "quorin/platform/lock_file.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// The store's fixed description, built by open_store and never changed afterwards.
struct PackStore {
  std::filesystem::path root;    // <packs folder>/<game>
  std::vector<TrustedKey> keys;  // every envelope of this store must be signed with one of them
  PlayerProfile profile;         // every manifest must fit it
};

// One entry of the history.
struct Event {
  std::uint64_t at = 0;                  // Unix seconds (UTC)
  std::optional<std::uint64_t> version;  // none when the caller names no version
  std::string outcome;                   // "installed", "switched" or "rejected"
  std::string detail;

  friend bool operator==(const Event&, const Event&) = default;
};

// The content of state.json.
struct State {
  std::optional<std::uint64_t> current;
  std::optional<std::uint64_t> previous;
  std::vector<Event> history;  // oldest first

  friend bool operator==(const State&, const State&) = default;
};

inline auto json_record_spec(JsonTag<Event>) {
  return json_record<Event>("Event", UnknownFields::kSkip, json_field("at", &Event::at),
                            json_field("version", &Event::version),
                            json_field("outcome", &Event::outcome),
                            json_field("detail", &Event::detail));
}

inline auto json_record_spec(JsonTag<State>) {
  return json_record<State>("State", UnknownFields::kSkip, json_field("current", &State::current),
                            json_field("previous", &State::previous),
                            json_field("history", &State::history, FieldPresence::kDefaulted));
}

// The history holds at most this many events after any write.
inline constexpr std::size_t kHistoryLimit = 40;

// The longest detail that an event is given: a Rejection's sentence, or an installed pack's label
// (at most 80 characters) with its source.
inline constexpr std::size_t kMaxEventDetailBytes = kMaxRejectionSentenceBytes;

// The largest state.json that is read. The largest that the store writes lies below it: forty
// events with every number at 20 digits and every detail at its longest, each byte written as a
// six-byte escape (a control character as \u00XX), take 988,532 bytes. It stays at 1 MiB, not
// that figure, so that a file that an earlier build wrote with longer details still reads.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{1} << 20;

// The store lock, held as long as this value lives (or until the process ends).
struct StoreLock {
  platform::LockFile file;
};

// Opens the store at `packs_folder`/<profile.game>: creates versions/, then under the store lock
// wipes and re-creates incoming/, discarding staging folders that a crash left behind.
Result<PackStore, platform::OsError> open_store(const std::filesystem::path& packs_folder,
                                                std::vector<TrustedKey> keys,
                                                PlayerProfile profile);

// Opens .lock (creating it, never truncating or writing it) and waits for its exclusive lock,
// without a time limit. Excludes every other handle, in this process or another.
Result<StoreLock, platform::OsError> lock_store(const PackStore& store);

// The state on disk. Never fails and takes no lock: a missing, unreadable or unparsable
// state.json reads as the empty state.
State read_state(const PackStore& store);

// The state on disk for a change under the store lock: as read_state, except that an I/O error
// on an existing state.json is returned, so that a writer never builds on the empty state and
// writes away the history after a passing read error. A parse error still reads as empty.
Result<State, platform::OsError> read_state_for_change(const PackStore& store);

// Appends the event (at the current time) to `state`, dropping the oldest events beyond the
// limit, and beyond the reader's bound (only events of an earlier build are ever that long), and
// replaces state.json whole with it: state.json.tmp, written and flushed, renamed over
// state.json, then the folder flushed. The change to `state` stays even when the write fails.
// Takes no lock: the caller holds the store lock.
Result<void, platform::OsError> record_event(const std::filesystem::path& root, State& state,
                                             std::optional<std::uint64_t> version,
                                             std::string_view outcome, std::string_view detail);

// The higher of current and previous, 0 when the state names neither.
std::uint64_t newest_version(const PackStore& store);
std::uint64_t newest_version(const State& state);

// state.json's text: pretty-printed with a two-space indent, keys in declared order, a missing
// version written as null, no line break at the end.
std::string state_text(const State& state);

// Reads state.json's text by the strict reading rules; the error is the JSON reader's message.
Result<State, std::string> parse_state(std::string_view text);

}  // namespace quorin::games
