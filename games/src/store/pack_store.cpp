#include "quorin/games/pack_store.h"

#include <chrono>
#include <utility>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using platform::OsError;

constexpr std::string_view kVersionsFolder = "versions";
constexpr std::string_view kIncomingFolder = "incoming";
constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kStateTempFile = "state.json.tmp";
constexpr std::string_view kLockFile = ".lock";

std::uint64_t unix_seconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

Result<PackStore, OsError> open_store(const fs::path& packs_folder, std::vector<TrustedKey> keys,
                                      PlayerProfile profile) {
  fs::path root = packs_folder / profile.game;
  QUORIN_TRY_VOID(platform::create_folders(root / kVersionsFolder));
  PackStore store{std::move(root), std::move(keys), std::move(profile)};
  StoreLock lock = QUORIN_TRY(lock_store(store));
  // Staging folders of installs that a crash left behind; usually there is nothing to remove.
  (void)platform::remove_tree(store.root / kIncomingFolder);
  QUORIN_TRY_VOID(platform::create_folders(store.root / kIncomingFolder));
  return store;
}

Result<StoreLock, OsError> lock_store(const PackStore& store) {
  platform::LockFile file = QUORIN_TRY(platform::lock_file(store.root / kLockFile));
  return StoreLock{std::move(file)};
}

State read_state(const PackStore& store) {
  auto text = platform::read_whole_file(store.root / kStateFile, kMaxStateFileBytes);
  if (!text) return State{};
  auto state = parse_state(*text);
  if (!state) return State{};
  return std::move(state).value();
}

Result<State, OsError> read_state_for_change(const PackStore& store) {
  auto text = platform::read_whole_file(store.root / kStateFile, kMaxStateFileBytes);
  if (!text) {
    if (platform::is_not_found(text.error())) return State{};
    return unexpected(std::move(text).error());
  }
  auto state = parse_state(*text);
  if (!state) return State{};
  return std::move(state).value();
}

Result<void, OsError> record_event(const fs::path& root, State& state,
                                   std::optional<std::uint64_t> version, std::string_view outcome,
                                   std::string_view detail) {
  state.history.push_back(
      Event{unix_seconds_now(), version, std::string(outcome), std::string(detail)});
  if (state.history.size() > kHistoryLimit) {
    state.history.erase(state.history.begin(),
                        state.history.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  }
  std::string text = state_text(state);
  // Events of an earlier build could carry details longer than any given now; a file past the
  // reader's bound would read as the empty state, so they go, oldest first, until it fits.
  while (text.size() > kMaxStateFileBytes && !state.history.empty()) {
    state.history.erase(state.history.begin());
    text = state_text(state);
  }
  // Never in place: an empty or cut state.json reads as the empty state and loses the history
  // and the versions with it.
  return platform::replace_file_content(root / kStateFile, root / kStateTempFile, text);
}

std::uint64_t newest_version(const State& state) {
  if (state.current && (!state.previous || *state.previous < *state.current)) {
    return *state.current;
  }
  return state.previous.value_or(0);
}

std::uint64_t newest_version(const PackStore& store) {
  return newest_version(read_state(store));
}

std::string state_text(const State& state) {
  return write_record_pretty(state);
}

Result<State, std::string> parse_state(std::string_view text) {
  return read_json_record<State>(text);
}

}  // namespace quorin::games
