/*
 * Fetches pack manifests and pack files over https with the headers of the signed-in session. Both
 * latest and download build a path and go through get, which asks the credentials for headers,
 * follows redirects itself and returns a reader whose body is still to be read. Following them
 * here lets each hop be checked for https and for its origin before anything is sent. The body
 * limits are one byte above the expected size, so that an overlong answer can be told from one
 * that fits exactly.
 */
#include "quorin/games/content_client.h"

#include <array>
#include <chrono>

#include "content_transfer.h"
#include "quorin/games/http_head.h"
#include "quorin/games/url_parts.h"

namespace quorin::games {
namespace {

constexpr std::string_view kBadAddress =
    "The content address must start with https:// and end with /.";
constexpr std::string_view kRefused = "Quorin did not accept this sign-in for downloads.";
constexpr std::string_view kNotPublished = "No pack is published for this game.";
constexpr std::string_view kUnreadableManifest = "The content server sent an unreadable manifest.";

constexpr int kMaxRedirects = 3;
constexpr std::uint64_t kLatestLimit = kMaxEnvelopeBytes;

std::string unreachable(std::string_view cause) {
  return "Could not reach the content server (" + std::string(cause) + ").";
}

}  // namespace

std::string content_status_message(std::uint16_t status) {
  if (status == 401 || status == 403) return std::string(kRefused);
  if (status == 404) return std::string(kNotPublished);
  return "The content server answered " + std::to_string(status) + ".";
}

Result<std::unique_ptr<ContentClient>, std::string> new_content_client(
    std::string address, std::shared_ptr<const Credentials> credentials,
    const std::optional<std::string>& certificate, ContentLimits limits) {
  // The paths are appended directly and do not begin with a slash, so the address has to bring it.
  if (address.size() < 8 || !address.starts_with("https://") || !address.ends_with("/")) {
    return unexpected(std::string(kBadAddress));
  }
  TrustedRoots roots = TrustedRoots::public_roots();
  if (certificate) {
    auto only = TrustedRoots::only_certificate(*certificate);
    if (!only) return unexpected("Fixture certificate: " + only.error());
    roots = std::move(only).value();
  }
  return std::make_unique<ContentClient>(std::move(address), std::move(credentials),
                                         std::move(roots), limits);
}

Result<std::unique_ptr<ByteReader>, std::string> ContentClient::get(
    const std::string& path, std::uint64_t body_limit) const {
  // Asked for first, so without a usable sign-in no request is sent at all.
  auto headers = credentials_->download_headers();
  if (!headers) return unexpected(std::move(headers).error());

  // One deadline covers all hops and the body: each transfer gets only the time that is left. If a
  // first hop uses 2 of 30 seconds, the next may take 28.
  const auto deadline = std::chrono::steady_clock::now() + limits_.total;
  const auto home = parse_url(address_);
  if (!home) return unexpected(unreachable(home.error()));

  std::string url = address_ + path;
  // Allows three followed redirects, thus at most four requests; a redirect in the fourth answer
  // is an error.
  for (int redirects = 0;; ++redirects) {
    const auto parts = parse_url(url);
    if (!parts) return unexpected(unreachable(parts.error()));
    if (parts->scheme != "https") {
      return unexpected(unreachable("a redirect to an address that is not https was refused"));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left also counts as too late.
    if (left.count() <= 0) {
      return unexpected(unreachable("the call took longer than " +
                                    std::to_string(limits_.total.count()) + " milliseconds"));
    }
    TransferRequest request;
    request.url = url;
    // Another origin never sees the session's token or account.
    if (same_origin(*parts, *home)) request.headers = *headers;
    request.roots = &roots_;
    request.total_limit = left;
    request.connect_limit = limits_.connect;
    request.body_limit = body_limit;
    auto transfer = ContentTransfer::open(request);
    if (!transfer) return unexpected(unreachable(transfer.error()));

    const std::uint16_t status = (*transfer)->status();
    if (is_followed_redirect(status) && (*transfer)->location()) {
      if (redirects == kMaxRedirects) {
        return unexpected(
            unreachable("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"));
      }
      // Resolved against the address just requested, because a Location may be relative to it.
      auto next = resolve_url(url, *(*transfer)->location());
      if (!next) return unexpected(unreachable(next.error()));
      url = std::move(next).value();
      continue;
    }
    if (status >= 400) return unexpected(content_status_message(status));
    return std::unique_ptr<ByteReader>(std::move(transfer).value());
  }
}

Result<Envelope, std::string> ContentClient::latest(std::string_view game) const {
  // A transfer cut at its limit looks like a normal end. The extra byte lets read_latest_answer
  // see that the answer was too long.
  auto body = get("games/" + std::string(game) + "/latest", kLatestLimit + 1);
  if (!body) return unexpected(std::move(body).error());
  return read_latest_answer(**body);
}

Result<Envelope, std::string> read_latest_answer(ByteReader& body) {
  std::string text;
  std::array<char, 16 * 1024> piece{};
  for (;;) {
    auto count = body.read(piece);
    if (!count) return unexpected("Could not read the pack manifest (" + count.error() + ").");
    if (*count == 0) break;
    text.append(piece.data(), *count);
    if (text.size() > kLatestLimit) break;  // whatever follows changes nothing
  }
  // Exactly kLatestLimit bytes are still accepted; one more is refused before any parsing.
  if (text.size() > kLatestLimit) {
    return unexpected("Could not read the pack manifest (the answer is longer than " +
                      std::to_string(kLatestLimit) + " bytes).");
  }
  auto envelope = parse_envelope(text);
  if (!envelope) return unexpected(std::string(kUnreadableManifest));
  return std::move(envelope).value();
}

// The path names game, version and file, as in "games/chess/7/pack.bin". For a manifest size of
// 1000 up to 1001 bytes are delivered, so the reader's user can notice a surplus.
Result<std::unique_ptr<ByteReader>, std::string> ContentClient::download(
    std::string_view game, const Manifest& manifest) const {
  return get(
      "games/" + std::string(game) + "/" + std::to_string(manifest.version) + "/" + manifest.file,
      manifest.size + 1);
}

}  // namespace quorin::games
