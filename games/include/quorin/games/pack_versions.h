// Installing and switching the versions a pack store holds, and proving that a stored version is
// still exactly what was signed. Every operation blocks the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/games/byte_stream.h"
#include "quorin/games/envelope.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_store.h"
#include "quorin/games/rejection.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// The source texts of an "installed" event.
inline constexpr std::string_view kSourceDownloaded = "downloaded";
inline constexpr std::string_view kSourceShipped = "shipped with the app";

// A verified pack lying complete in its staging folder incoming/<version>-<nanoseconds>. It owns
// the folder: dropped before commit_install has moved it into versions/, it removes the folder
// (ignoring failures; the next open_store wipes incoming/ anyway). Whoever holds one holds the
// store lock.
class StagedPack {
 public:
  StagedPack(std::filesystem::path folder, Manifest manifest);
  ~StagedPack();
  StagedPack(StagedPack&& other) noexcept;
  StagedPack& operator=(StagedPack&& other) noexcept;
  StagedPack(const StagedPack&) = delete;
  StagedPack& operator=(const StagedPack&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const Manifest& manifest() const { return manifest_; }
  // The staged pack file: folder() joined with the manifest's file name.
  std::filesystem::path pack() const { return folder_ / manifest_.file; }
  bool committed() const { return committed_; }
  void mark_committed() { committed_ = true; }

 private:
  void discard();

  std::filesystem::path folder_;
  Manifest manifest_;
  bool committed_ = false;
};

// A stored version that has just passed re-verification.
struct StoredPack {
  Manifest manifest;
  std::filesystem::path pack;  // root/versions/<version>/<manifest.file>
};

// Verifies the envelope and its manifest, then copies `source` into a new staging folder through
// the pack file check and flushes it to the disk. The caller holds the store lock and received
// `envelope` within kMaxEnvelopeBytes, so that its envelope.json is within kMaxStoredEnvelopeBytes.
Result<StagedPack, Rejection> install_pack(const PackStore& store, const Envelope& envelope,
                                           ByteReader& source);

// Moves the staged folder to versions/<version>, makes it current (the former current becomes
// previous unless it is the same version), records "installed" with "<label> (<source>)" and
// prunes every other version folder. Takes the held store lock to say that it is held.
Result<State, platform::OsError> commit_install(const PackStore& store, const StoreLock& lock,
                                                StagedPack staged, std::string_view source);

// Records a "rejected" event with the Rejection's sentence. The caller holds the store lock.
Result<void, platform::OsError> reject_pack(const PackStore& store, const StoreLock& lock,
                                            std::optional<std::uint64_t> version,
                                            const Rejection& rejection);

// Under the store lock: re-verifies the previous version completely and exchanges current and
// previous, recording "switched". Moves no folder. The error is a user message.
Result<State, std::string> use_previous(const PackStore& store);

// Re-reads versions/<version>/envelope.json, verifies it, checks the manifest and hashes the
// whole pack file. Takes no lock.
Result<StoredPack, Rejection> verify_stored_version(const PackStore& store, std::uint64_t version);

// Nothing when the state names no current version; otherwise verify_stored_version of it.
Result<std::optional<StoredPack>, Rejection> verify_current(const PackStore& store);

// Installs the pack in `shipped_folder` (envelope.json and the file it names) under the store lock
// when its version is above both the current and the previous version: the installed version, or
// nothing when it is not newer (its pack file is then not even opened), or the Rejection. A
// refused shipped pack is not recorded in the history.
Result<std::optional<std::uint64_t>, Rejection> install_shipped_pack(
    const PackStore& store, const std::filesystem::path& shipped_folder);

// Reads a version folder's name: an optional "+", then one or more ASCII digits (leading zeros
// allowed) with a value that fits 64 bits. Anything else is not a version.
std::optional<std::uint64_t> parse_version_name(std::string_view name);

}  // namespace quorin::games
