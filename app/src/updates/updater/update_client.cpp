/*
 * Finds a newer release, downloads its installer and starts it. The builder checks the key,
 * version, endpoint and certificate once, so the client's methods work from parsed values. A check
 * collects the feed in memory and hands it to the feed reader; a download streams pieces to a
 * writer in a new folder, verifies the signature and only then gives out a VerifiedInstaller,
 * which the start takes. In both transfers a hook that refuses fills `refused` and returns false.
 * When the options carry a RunningDownloads, it lets the exit end a download or bar a start.
 */
#include "updates/updater/update_client.h"

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "quorin/platform/detached_process.h"
#include "updates/updater/http_status.h"
#include "updates/updater/installer_writer.h"
#include "updates/updater/updater_transfer.h"

namespace quorin::updates {
namespace {

UpdaterError other(std::string text) {
  return updater_error(UpdaterErrorKind::other, std::move(text));
}

bool is_https(const std::string& address) {
  struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  char* scheme = nullptr;
  // Flags of 0 keep libcurl from guessing a scheme, so an address without one fails to parse and
  // counts as not https.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return false;
  }
  const bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  return https;
}

std::vector<std::string> install_mode_arguments(const std::string& mode) {
  if (mode == "passive") return {"--passive"};
  if (mode == "quiet") return {"--quiet"};
  return {};
}

}  // namespace

Result<UpdateClient, UpdaterError> build_update_client(UpdateClientOptions options) {
  const std::optional<MinisignKey> key = decode_updater_key(options.pubkey);
  if (!key) return unexpected(other("the updater's public key is not a minisign public key"));
  auto current = framework::SemanticVersion::parse(options.current_version);
  if (!current) {
    return unexpected(other("the running version " + options.current_version +
                            " is not a semantic version: " + current.error()));
  }
  if (!is_https(options.endpoint)) {
    return unexpected(other("the update endpoint must use https: " + options.endpoint));
  }
  // A configured certificate replaces the public roots rather than joining them; its presence also
  // limits installers to this computer, in the check and in the download.
  games::TrustedRoots roots = games::TrustedRoots::public_roots();
  if (options.certificate) {
    auto only = games::TrustedRoots::only_certificate(*options.certificate);
    if (!only) return unexpected(other("fixture certificate: " + only.error()));
    roots = std::move(only).value();
  }
  return UpdateClient(std::move(options), *key, std::move(roots), std::move(*current));
}

Result<std::optional<OfferedRelease>, UpdaterError> UpdateClient::check() const {
  std::uint16_t status = 0;
  std::string body;
  std::optional<UpdaterError> refused;
  TransferHooks hooks;
  hooks.on_head = [&](std::uint16_t head_status, std::optional<std::uint64_t> length) {
    status = head_status;
    if (status < 200 || status > 299) {
      refused = updater_error(UpdaterErrorKind::no_valid_release, kNoValidReleaseText);
      return false;
    }
    // A declared length over the limit ends the transfer early; the body hook still counts, since
    // the length may be absent.
    if (length && *length > kFeedLimitBytes) {
      refused = other("the release feed is larger than 1 MiB");
      return false;
    }
    return true;
  };
  hooks.on_body = [&](std::span<const char> piece) {
    if (body.size() + piece.size() > kFeedLimitBytes) {
      refused = other("the release feed is larger than 1 MiB");
      return false;
    }
    body.append(piece.data(), piece.size());
    return true;
  };
  TransferRequest request{options_.endpoint, "application/json", options_.timeout, &roots_};
  const TransferOutcome outcome = run_transfer(request, hooks);
  // Both hooks set `refused` before returning false, so it holds a value here.
  if (outcome.end == TransferEnd::stopped) return unexpected(*refused);
  if (outcome.end != TransferEnd::completed) return unexpected(*outcome.error);
  // 204 passes the 2xx test but brings no feed to parse: it means no update, a success with
  // nothing in it.
  if (status == 204) return std::optional<OfferedRelease>();
  FeedRules rules;
  rules.current = current_;
  rules.local_installers_only = options_.certificate.has_value();
  return read_release_feed(body, rules);
}

DownloadOutcome UpdateClient::download(const OfferedRelease& release,
                                       const DownloadHooks& hooks) const {
  const auto failed = [](UpdaterError error) {
    return DownloadOutcome{DownloadEnd::failed, std::nullopt, std::move(error)};
  };
  // Declared before the folder, so that the folder is gone before the download counts as ended.
  const std::optional<RunningDownloads::Running> running =
      options_.downloads ? options_.downloads->begin() : std::nullopt;
  if (options_.downloads && !running) return {DownloadEnd::cancelled, {}, {}};
  const auto cancelled = [&] {
    return (hooks.cancelled && hooks.cancelled()) ||
           (options_.downloads && options_.downloads->ending());
  };
  if (cancelled()) return {DownloadEnd::cancelled, {}, {}};
  // Read before anything is fetched: a malformed signature costs no download, and its algorithm
  // decides whether the writer hashes as it goes.
  auto signature = read_minisign_signature(release.signature);
  if (!signature) return failed(std::move(signature).error());
  if (auto address = check_installer_address(release.url, options_.certificate.has_value());
      !address) {
    return failed(std::move(address).error());
  }
  auto folder = InstallFolder::create(options_.data_folder);
  if (!folder) return failed(std::move(folder).error());

  const bool prehashed = signature->algorithm == MinisignAlgorithm::prehashed;
  std::optional<InstallerWriter> writer(std::in_place, *folder, prehashed, cancelled);
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::optional<UpdaterError> refused;
  TransferHooks transfer;
  transfer.on_head = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
    if (status < 200 || status > 299) {
      refused = updater_error(UpdaterErrorKind::network,
                              "Download request failed with status: " + http_status_text(status));
      return false;
    }
    if (length && *length > kInstallerLimitBytes) {
      refused = other("the installer is larger than 1 GiB");
      return false;
    }
    total = length;
    return true;
  };
  transfer.on_body = [&](std::span<const char> piece) {
    // Counted before the piece is queued, so a missing or wrong length cannot take the file past
    // the limit; a total equal to it is accepted.
    if (received + piece.size() > kInstallerLimitBytes) {
      refused = other("the installer is larger than 1 GiB");
      return false;
    }
    auto queued = writer->add(piece);
    if (!queued) {
      refused = std::move(queued).error();
      return false;
    }
    // The cancel, read while the piece waited for a free block: the transfer stops unrefused.
    if (*queued == InstallerWriter::Added::cancelled) return false;
    received += piece.size();
    if (hooks.on_piece) hooks.on_piece(piece.size(), total);
    return true;
  };
  // Read through the writer, which drops its queued blocks as soon as the cancel is seen.
  transfer.cancelled = [&] { return writer->cancelled(); };
  TransferRequest request{release.url, "application/octet-stream", std::chrono::milliseconds(0),
                          &roots_};
  const TransferOutcome outcome = run_transfer(request, transfer);
  if (outcome.end == TransferEnd::cancelled) return {DownloadEnd::cancelled, {}, {}};
  if (outcome.end == TransferEnd::stopped) {
    // No refusal recorded means the stop came from a cancelled add, so it is not reported as a
    // failure.
    if (!refused) return {DownloadEnd::cancelled, {}, {}};
    return failed(*refused);
  }
  if (outcome.end == TransferEnd::failed) return failed(*outcome.error);

  // The last blocks may take a while on a slow disk; a cancel meanwhile drops them.
  auto written = writer->finish();
  writer.reset();
  if (!written) return failed(std::move(written).error());
  if (written->cancelled) return {DownloadEnd::cancelled, {}, {}};
  // The offered version goes in too, so a correctly signed installer whose trusted comment names
  // another version is refused.
  const auto verify = [&](std::span<const unsigned char> signed_bytes) {
    return verify_minisign(key_, *signature, signed_bytes, release.version,
                           options_.require_signed_version);
  };
  // The prehash was made while the blocks were written, so that form needs no second read; the
  // legacy form signs the file's own bytes, which are mapped for it.
  Result<void, UpdaterError> verified =
      prehashed ? verify(*written->prehash) : folder->with_mapped(verify);
  if (!verified) return failed(std::move(verified).error());
  if (auto finished = folder->finish(); !finished) return failed(std::move(finished).error());
  std::optional<RunningDownloads::Verified> unstarted;
  if (options_.downloads) {
    // Registered while `running` still lives, so the exit finds the installer under one mark or
    // the other with no gap between. If the end was asked for meanwhile, the verified file is
    // given up as cancelled.
    unstarted = options_.downloads->verified(folder->folder());
    if (!unstarted) return {DownloadEnd::cancelled, {}, {}};
  }
  return {DownloadEnd::downloaded,
          VerifiedInstaller{std::move(unstarted), std::move(folder).value(), received},
          {}};
}

Result<void, UpdaterError> UpdateClient::start_installer(VerifiedInstaller& installer) const {
  platform::DetachedCommand command;
  command.program = installer.folder.installer();
  command.arguments = install_mode_arguments(options_.install_mode);
  command.working_folder = installer.folder.folder();
  command.held_lock = &installer.folder.lock();
  // Claimed before the process starts: if the exit has already taken the folder for removal, the
  // program may be gone and is not started; once claimed, the exit leaves the folder alone.
  if (installer.unstarted && !installer.unstarted->begin_hand_over()) {
    return unexpected(other("starting " + command.program.string() + " failed: Quorin is closing"));
  }
  auto started = platform::start_detached_process(command);
  if (!started) {
    // Gives the claim back, so that an exit asked for from now on can remove the folder again.
    if (installer.unstarted) installer.unstarted->hand_over_failed();
    return unexpected(other("starting " + command.program.string() +
                            " failed: " + platform::os_error_text(started.error())));
  }
  // Reached only after a successful start; on the failures above, the folder stays with the
  // caller's installer unkept.
  installer.folder.keep();
  return {};
}

}  // namespace quorin::updates
