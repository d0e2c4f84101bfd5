// The content server client: the latest signed envelope of a game and the download of a pack
// file, each sent with the signed-in account's credentials. The library sees it only through
// PackSource; open_games builds it when a content address is configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorin/games/byte_stream.h"
#include "quorin/games/credentials.h"
#include "quorin/games/envelope.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_source.h"
#include "quorin/games/trusted_roots.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// Time limits of the content client's requests; tests shorten them.
struct ContentLimits {
  std::chrono::milliseconds total{600'000};  // a whole call, from connecting to the body's end
  std::chrono::milliseconds connect{10'000};
};

// Requests go to the content address followed by "games/{game}/latest" or
// "games/{game}/{version}/{file}". Redirects are followed here, at most 3, to https addresses
// only, and the credential headers go only to the content address's own scheme, host and port.
class ContentClient final : public PackSource {
 public:
  ContentClient(std::string address, std::shared_ptr<const Credentials> credentials,
                TrustedRoots roots, ContentLimits limits)
      : address_(std::move(address)),
        credentials_(std::move(credentials)),
        roots_(std::move(roots)),
        limits_(limits) {}

  Result<Envelope, std::string> latest(std::string_view game) const override;
  Result<std::unique_ptr<ByteReader>, std::string> download(
      std::string_view game, const Manifest& manifest) const override;

  const std::string& address() const { return address_; }

 private:
  Result<std::unique_ptr<ByteReader>, std::string> get(const std::string& path,
                                                       std::uint64_t body_limit) const;

  std::string address_;
  std::shared_ptr<const Credentials> credentials_;
  TrustedRoots roots_;
  ContentLimits limits_;
};

// Checks the address ("The content address must start with https:// and end with /.") and,
// when given, the certificate text, which becomes the only trusted root ("Fixture
// certificate: {}").
Result<std::unique_ptr<ContentClient>, std::string> new_content_client(
    std::string address, std::shared_ptr<const Credentials> credentials,
    const std::optional<std::string>& certificate, ContentLimits limits = {});

// How the client reads an answer, apart from the network: the latest envelope from a body that
// was asked for with the limit of 65,536 bytes plus one ("Could not read the pack manifest ({}).",
// "The content server sent an unreadable manifest."), and the message of a status of 400 or more.
Result<Envelope, std::string> read_latest_answer(ByteReader& body);
std::string content_status_message(std::uint16_t status);

}  // namespace quorin::games
