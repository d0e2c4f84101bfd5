/*
 * Installs, switches and verifies the pack versions of a store. An install stages envelope and
 * pack in a folder of its own under incoming/ (install_pack), then renames that folder into
 * versions/ and records it in the state (commit_install). Changes to the state are made under the
 * store lock, which some functions take themselves and others ask for as a parameter. A stored
 * pack is verified again from its envelope to its last byte before it is handed out or switched
 * to. StagedPack owns the staging folder until the commit.
 */
#include "quorin/games/pack_versions.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "quorin/games/file_byte_stream.h"
#include "quorin/games/pack_file_check.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using platform::OsError;

constexpr std::string_view kEnvelopeFile = "envelope.json";
constexpr std::string_view kInstalled = "installed";
constexpr std::string_view kSwitched = "switched";
constexpr std::string_view kRejected = "rejected";
constexpr std::string_view kSwitchedDetail = "returned to the previous version";
constexpr std::string_view kNoPrevious = "There is no previous version to return to.";
constexpr std::string_view kWrongVersion = "stored under the wrong version";
constexpr std::string_view kPackMissing = "the pack file is missing";
constexpr std::string_view kBundledPackMissing = "the bundled pack is missing";

fs::path versions_folder(const PackStore& store) {
  return store.root / "versions";
}

fs::path version_folder(const PackStore& store, std::uint64_t version) {
  return versions_folder(store) / std::to_string(version);
}

std::uint64_t unix_nanoseconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
}

// An "installed" detail is the label, at most 80 characters of up to four bytes, and its source.
static_assert(kMaxLabelCharacters * 4 + std::max(kSourceDownloaded.size(), kSourceShipped.size()) +
                  3 <=
              kMaxEventDetailBytes);

Rejection corrupt(std::string_view detail) {
  return Rejection{RejectionKind::corrupt, std::string(detail)};
}

// Removes every entry of versions/ that does not name the current or the previous version.
// Failures are ignored, and a plain file is left where it is.
void prune_versions(const PackStore& store, const State& state) {
  auto entries = platform::list_folder(versions_folder(store));
  if (!entries) return;
  for (const platform::FolderEntry& entry : *entries) {
    std::optional<std::uint64_t> version = parse_version_name(entry.name);
    // The first test matters: without it, a name that is no version would equal an empty
    // state.previous and be kept. With current 7 and previous 6, folders 7 and 6 stay while 5 and
    // "old" go.
    if (version && (version == state.current || version == state.previous)) continue;
    (void)platform::remove_tree(entry.path, platform::PlainFile::keep);
  }
}

// Verifies the envelope and checks its manifest against the store's profile.
Result<Manifest, Rejection> admit_envelope(const PackStore& store, const Envelope& envelope) {
  // check_manifest is given a manifest only after verify_envelope has accepted the envelope with
  // the store's keys. Installing and reading back both come through here, so a stored version must
  // still satisfy the present keys and profile.
  Manifest manifest = QUORIN_TRY(verify_envelope(store.keys, envelope));
  QUORIN_TRY_VOID(check_manifest(manifest, store.profile));
  return manifest;
}

}  // namespace

StagedPack::StagedPack(fs::path folder, Manifest manifest)
    : folder_(std::move(folder)), manifest_(std::move(manifest)) {}

// Removes the folder of an install that was dropped before its commit; after mark_committed or a
// move there is nothing left for it to do.
StagedPack::~StagedPack() {
  discard();
}

StagedPack::StagedPack(StagedPack&& other) noexcept
    : folder_(std::move(other.folder_)),
      manifest_(std::move(other.manifest_)),
      committed_(std::exchange(other.committed_, true)) {}

StagedPack& StagedPack::operator=(StagedPack&& other) noexcept {
  // Without this test, assigning an object to itself would delete its own folder. For another
  // object, the folder held so far is removed before the new one is taken over.
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    manifest_ = std::move(other.manifest_);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

void StagedPack::discard() {
  // The next open_store wipes incoming/ when this fails.
  if (!committed_ && !folder_.empty()) (void)platform::remove_tree(folder_);
  // Set even when the removal failed, so a second call does not try again.
  committed_ = true;
}

std::optional<std::uint64_t> parse_version_name(std::string_view name) {
  // One leading plus sign is allowed: "+12" gives 12, while "+" and "++1" give nothing. Leading
  // zeros pass too, so "012" is also 12.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With value 1844674407370955161, the digit 5 still
    // fits and gives the largest 64-bit number; a 6 lowers the bound by one and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Leaves the state and versions/ untouched: the result is a staged folder for commit_install, and
// dropping it undoes the install. The envelope is admitted before a folder is made or a byte of
// the pack is read.
Result<StagedPack, Rejection> install_pack(const PackStore& store, const Envelope& envelope,
                                           ByteReader& source) {
  Manifest manifest = QUORIN_TRY(admit_envelope(store, envelope));
  fs::path folder =
      store.root / "incoming" /
      (std::to_string(manifest.version) + "-" + std::to_string(unix_nanoseconds_now()));
  // From here on every failure drops `staged`, which removes the folder.
  StagedPack staged(std::move(folder), std::move(manifest));

  if (auto made = platform::create_folders(staged.folder()); !made) {
    return unexpected(disk_write_rejection(made.error()));
  }
  // Flushed, so that a committed version never lacks its envelope after a power loss.
  if (auto written =
          platform::write_whole_file(staged.folder() / kEnvelopeFile, envelope_text(envelope));
      !written) {
    return unexpected(disk_write_rejection(written.error()));
  }
  auto pack = platform::create_for_writing(staged.pack());
  if (!pack) return unexpected(disk_write_rejection(pack.error()));
  FileByteWriter writer(*pack);
  // Writes the pack while checking it. On a failure `pack` is destroyed before `staged`, as it was
  // declared later, so the file object is gone when the folder is removed.
  QUORIN_TRY_VOID(check_pack_stream(staged.manifest(), store.profile, source, &writer));
  if (auto flushed = pack->flush(); !flushed) {
    return unexpected(disk_write_rejection(flushed.error()));
  }
  if (auto closed = pack->close(); !closed) return unexpected(disk_write_rejection(closed.error()));
  // The file's content was flushed above; this does the same for the folder's entries, so the pack
  // is on the disk under its name before commit_install moves the folder.
  if (auto flushed = platform::flush_folder(staged.folder()); !flushed) {
    return unexpected(disk_write_rejection(flushed.error()));
  }
  return staged;
}

// The unused lock parameter makes the caller show that it holds the store lock. `staged` is taken
// by value, so a failure before the rename removes the staging folder on return.
Result<State, OsError> commit_install(const PackStore& store, const StoreLock& /*lock*/,
                                      StagedPack staged, std::string_view source) {
  const std::uint64_t version = staged.manifest().version;
  const fs::path target = version_folder(store, version);
  // A folder of the same version may be there from an earlier install; it makes way so that the
  // rename finds the name free.
  QUORIN_TRY_VOID(platform::remove_tree(target));
  QUORIN_TRY_VOID(platform::rename_replacing(staged.folder(), target));
  // Must follow the rename: the folder now lives under versions/ and is no longer the staging
  // object's to delete. Its manifest is still used below.
  staged.mark_committed();
  // The state names the new folder only once its name is on the disk.
  QUORIN_TRY_VOID(platform::flush_folder(versions_folder(store)));

  State state = QUORIN_TRY(read_state_for_change(store));
  // Installing 6 over current 5 makes 5 the previous version. Installing 5 again while it is
  // current keeps the previous one, which would otherwise become 5 too and leave nothing to return
  // to.
  if (state.current != version) state.previous = state.current;
  state.current = version;
  std::string detail = staged.manifest().label + " (" + std::string(source) + ")";
  QUORIN_TRY_VOID(record_event(store.root, state, version, kInstalled, detail));
  // Comes after the state is recorded: if recording fails, the folders that the old state names
  // are still there.
  prune_versions(store, state);
  return state;
}

Result<void, OsError> reject_pack(const PackStore& store, const StoreLock& /*lock*/,
                                  std::optional<std::uint64_t> version,
                                  const Rejection& rejection) {
  // Adds an event to the history and leaves the current and previous versions as they are. The
  // version may be empty.
  State state = QUORIN_TRY(read_state_for_change(store));
  return record_event(store.root, state, version, kRejected, rejection_sentence(rejection));
}

Result<State, std::string> use_previous(const PackStore& store) {
  auto lock = lock_store(store);
  if (!lock) return unexpected(platform::os_error_text(lock.error()));
  auto read = read_state_for_change(store);
  if (!read) return unexpected(platform::os_error_text(read.error()));
  State state = std::move(read).value();
  if (!state.previous) return unexpected(std::string(kNoPrevious));
  const std::uint64_t previous = *state.previous;
  // Verified in full before the state changes, so a damaged previous version leaves the current
  // one in use.
  if (auto verified = verify_stored_version(store, previous); !verified) {
    return unexpected(rejection_sentence(verified.error()));
  }
  // The two trade places, so a second call goes back again: current 7 and previous 6 become 6 and
  // 7, then 7 and 6.
  state.previous = state.current;
  state.current = previous;
  if (auto recorded = record_event(store.root, state, previous, kSwitched, kSwitchedDetail);
      !recorded) {
    return unexpected(platform::os_error_text(recorded.error()));
  }
  return state;
}

Result<StoredPack, Rejection> verify_stored_version(const PackStore& store, std::uint64_t version) {
  const fs::path folder = version_folder(store, version);
  // install_pack writes the object form, longer than an array form received at the limit.
  Envelope envelope = QUORIN_TRY(read_envelope(folder / kEnvelopeFile, kMaxStoredEnvelopeBytes));
  Manifest manifest = QUORIN_TRY(admit_envelope(store, envelope));
  // A correctly signed version 5 lying in the folder of version 6 gets this far; without this test
  // it would be handed out as version 6.
  if (manifest.version != version) return unexpected(corrupt(kWrongVersion));
  fs::path pack_path = folder / manifest.file;
  // A folder or a pipe in the pack's place is no pack, and a pipe must not hold the status up.
  auto pack = platform::open_regular_file(pack_path);
  if (!pack) return unexpected(corrupt(kPackMissing));
  FileByteReader reader(*pack);
  // No destination: the stored pack is read through to its end and compared, and nothing is
  // written.
  QUORIN_TRY_VOID(check_pack_stream(manifest, store.profile, reader, nullptr));
  return StoredPack{std::move(manifest), std::move(pack_path)};
}

Result<std::optional<StoredPack>, Rejection> verify_current(const PackStore& store) {
  State state = read_state(store);
  // No current version is a normal answer, not a rejection. A state that cannot be read looks the
  // same here, because read_state gives the empty state for it.
  if (!state.current) return std::optional<StoredPack>();
  StoredPack stored = QUORIN_TRY(verify_stored_version(store, *state.current));
  return std::optional<StoredPack>(std::move(stored));
}

Result<std::optional<std::uint64_t>, Rejection> install_shipped_pack(
    const PackStore& store, const fs::path& shipped_folder) {
  // Held until the function returns, so no other holder of the lock can change the state between
  // the version comparison and the commit.
  auto lock = lock_store(store);
  if (!lock) return unexpected(disk_write_rejection(lock.error()));
  Envelope envelope = QUORIN_TRY(read_envelope(shipped_folder / kEnvelopeFile, kMaxEnvelopeBytes));
  Manifest manifest = QUORIN_TRY(admit_envelope(store, envelope));

  // An I/O error must not make the store look empty, or an older shipped pack would replace
  // what is installed.
  auto state = read_state_for_change(store);
  if (!state) return unexpected(disk_write_rejection(state.error()));
  // Compared with the higher of current and previous. After a return from 5 to 4, a shipped 5 is
  // skipped, so the switch is not undone, while a shipped 6 is installed. An empty result means
  // that nothing was due.
  if (manifest.version <= newest_version(*state)) return std::optional<std::uint64_t>();

  auto pack = platform::open_regular_file(shipped_folder / manifest.file);
  if (!pack) return unexpected(corrupt(kBundledPackMissing));
  FileByteReader reader(*pack);
  StagedPack staged = QUORIN_TRY(install_pack(store, envelope, reader));
  if (auto committed = commit_install(store, *lock, std::move(staged), kSourceShipped);
      !committed) {
    return unexpected(disk_write_rejection(committed.error()));
  }
  return std::optional<std::uint64_t>(manifest.version);
}

}  // namespace quorin::games
