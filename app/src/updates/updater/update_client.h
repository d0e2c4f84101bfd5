// The update client: set up afresh for each feed check from the configured key and rules, the
// running version and one feed address; it checks the feed, downloads and verifies the offered
// installer into a private folder, and starts it. No Qt; every transfer runs on the calling
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/semantic_version.h"
#include "quorin/games/trusted_roots.h"
#include "quorin/platform/result.h"
#include "updates/updater/install_folder.h"
#include "updates/updater/minisign.h"
#include "updates/updater/release_feed.h"
#include "updates/updater/running_downloads.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {

// The installer's largest size; a larger announced size is refused unread.
inline constexpr std::uint64_t kInstallerLimitBytes = std::uint64_t{1} << 30;

struct UpdateClientOptions {
  std::string pubkey;  // Base64 of the minisign public-key file
  bool require_signed_version = true;
  std::string install_mode = "passive";
  std::string current_version;
  std::string endpoint;                                          // the feed: https only
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};  // the feed request only
  // Fixture mode: the only trusted root, and installers only from this computer.
  std::optional<std::string> certificate;
  std::filesystem::path data_folder;  // the installer goes under its update/
  // Where the process's exit ends its downloads; none: only the hooks' cancel ends one.
  std::shared_ptr<RunningDownloads> downloads;
};

// A downloaded installer whose signature verified: started as it is.
struct VerifiedInstaller {
  // The process's exit removes the folder until the hand-over begins (none: no exit to do so).
  // Before the folder, so that it is marked until the folder's own removal has ended.
  std::optional<RunningDownloads::Verified> unstarted;
  InstallFolder folder;
  std::uint64_t size = 0;
};

struct DownloadHooks {
  // Each piece's length and the announced size.
  std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)> on_piece;
  // Read before the transfer and then at most 100 ms apart, also while the transfer waits for
  // the disk and while the last blocks are written after the last byte, until the verification.
  std::function<bool()> cancelled;
};

enum class DownloadEnd { downloaded, cancelled, failed };

struct DownloadOutcome {
  DownloadEnd end = DownloadEnd::failed;
  std::optional<VerifiedInstaller> installer;  // downloaded
  std::optional<UpdaterError> error;           // failed
};

class UpdateClient {
 public:
  // Asks the feed: nothing when it offers nothing newer for this computer.
  Result<std::optional<OfferedRelease>, UpdaterError> check() const;

  // Streams the release's installer into a new install folder, BLAKE2b running over the
  // pieces, and verifies it; a refused or cancelled download leaves no file behind. The end of
  // the running downloads (UpdateClientOptions::downloads) cancels it too, its folder removed
  // before it counts as ended, and removes the folder of a verified installer that has not been
  // started. A download that ends early (also once its last byte has arrived, before the
  // verification) drops the pieces not yet written and waits only for the disk's step under way.
  DownloadOutcome download(const OfferedRelease& release, const DownloadHooks& hooks) const;

  // Starts the verified installer detached with the install mode's argument, holding the
  // folder's lock on for as long as it runs. The folder is kept once it has started. Error:
  // "starting {path} failed: {os error text}", or "starting {path} failed: Quorin is closing"
  // once the process's exit has removed the folder.
  Result<void, UpdaterError> start_installer(VerifiedInstaller& installer) const;

 private:
  friend Result<UpdateClient, UpdaterError> build_update_client(UpdateClientOptions options);
  UpdateClient(UpdateClientOptions options, MinisignKey key, games::TrustedRoots roots,
               framework::SemanticVersion current)
      : options_(std::move(options)),
        key_(key),
        roots_(std::move(roots)),
        current_(std::move(current)) {}

  UpdateClientOptions options_;
  MinisignKey key_;
  games::TrustedRoots roots_;
  framework::SemanticVersion current_;
};

// Refuses a key that is not a minisign public key, a version that is not semantic, an endpoint
// that is not https and a certificate that does not read.
Result<UpdateClient, UpdaterError> build_update_client(UpdateClientOptions options);

}  // namespace quorin::updates
