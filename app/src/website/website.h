// The website tab's record: its fixed configuration, the identity it last confirmed and the
// counter of one-time script keys, and the rules that tell the site's and the access gateway's
// addresses. One per process, shared by reference count; any thread.
#pragma once

#include <QUrl>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "quorin/platform/result.h"
#include "website/identity.h"

namespace quorin::website {

class Website {
 public:
  Website(QUrl site, std::string origin, std::vector<std::string> allowed_authorities,
          std::filesystem::path account_path, std::optional<std::string> gateway_host,
          std::optional<std::string> fixture_certificate = std::nullopt);
  Website(const Website&) = delete;
  Website& operator=(const Website&) = delete;

  // Fixed once built; read without locking.
  const QUrl site;                                     // where the tab starts
  const std::string origin;                            // the site's origin, ASCII serialization
  const std::vector<std::string> allowed_authorities;  // the site's, then the gateway's
  const std::filesystem::path account_path;            // account.json in the data folder
  const std::optional<std::string> gateway_host;       // none in fixture mode
  // Fixture mode: the fixture certificate (PEM), which the web engine accepts for the site.
  const std::optional<std::string> fixture_certificate;

  // A copy of the identity; the lock is held only for the copy.
  Identity current_identity() const;
  // Replaces the identity under its lock.
  void set_identity(Identity identity);
  // Under the lock: a remembered person becomes unknown; any other identity stays.
  void forget_person();

  // Held for a whole device-link exchange, so that two never run at once: each would replace
  // the other's pending sign-in and end the other's fresh session. No other lock is taken
  // under it but the game library's own and, briefly, the caller's link state lock.
  std::unique_lock<std::mutex> lock_link_exchange();

  // The number of the next one-time script key; never the same twice.
  std::uint64_t take_next_key();

 private:
  mutable std::mutex identity_mutex_;
  Identity identity_;  // guarded by identity_mutex_
  std::atomic<std::uint64_t> next_key_{0};
  std::mutex link_exchange_mutex_;
};

// The website record for the site address, the access gateway's host (none in fixture mode) and
// the data folder, or "Quorin address: {}" with the parser's description. In fixture mode also
// the fixture certificate.
Result<std::shared_ptr<Website>, std::string> new_website(
    std::string_view site, const std::optional<std::string>& gateway_host,
    const std::filesystem::path& data_folder,
    std::optional<std::string> fixture_certificate = std::nullopt);

// Whether the address's origin is the site's origin, byte for byte. Any thread.
bool is_site_origin(const Website& website, const QUrl& address);

// Whether the address is the access gateway's sign-in page: any address on the gateway host, or
// a site address whose path begins with "/cdn-cgi/access/login". Any thread.
bool is_gateway_sign_in(const Website& website, const QUrl& address);

// The identity record of the current identity (identity_record).
nlohmann::json identity_json(const Website& website);

}  // namespace quorin::website
