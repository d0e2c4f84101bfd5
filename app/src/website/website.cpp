/*
 * Builds the website record from its configuration and decides which addresses belong to the site
 * and which to the gateway's sign-in. new_website derives the origin and the allowed authorities
 * from one parsed address, so the later comparisons are between texts of the same form. The
 * identity changes only under its mutex, script keys come from an atomic counter, and a separate
 * mutex serialises link exchanges.
 */
#include "website/website.h"

#include "framework/web_address.h"

namespace quorin::website {
namespace {

constexpr char kGatewaySignInPath[] = "/cdn-cgi/access/login";

}  // namespace

Website::Website(QUrl site_address, std::string site_origin, std::vector<std::string> authorities,
                 std::filesystem::path account, std::optional<std::string> gateway,
                 std::optional<std::string> certificate)
    : site(std::move(site_address)),
      origin(std::move(site_origin)),
      allowed_authorities(std::move(authorities)),
      account_path(std::move(account)),
      gateway_host(std::move(gateway)),
      fixture_certificate(std::move(certificate)),
      identity_(identity::Unknown{}) {}

Identity Website::current_identity() const {
  std::lock_guard lock(identity_mutex_);
  return identity_;
}

void Website::set_identity(Identity identity) {
  std::lock_guard lock(identity_mutex_);
  identity_ = std::move(identity);
}

void Website::forget_person() {
  std::lock_guard lock(identity_mutex_);
  // Test and replacement share one lock, so an identity set by another thread cannot slip in
  // between and be overwritten.
  if (std::holds_alternative<Person>(identity_)) identity_ = identity::Unknown{};
}

std::unique_lock<std::mutex> Website::lock_link_exchange() {
  // The caller owns the returned lock; the exchange ends when it is destroyed, and the Website
  // must outlive it.
  return std::unique_lock(link_exchange_mutex_);
}

std::uint64_t Website::take_next_key() {
  // Returns the value before the increment: 0, then 1, then 2.
  return next_key_.fetch_add(1);
}

Result<std::shared_ptr<Website>, std::string> new_website(
    std::string_view site, const std::optional<std::string>& gateway_host,
    const std::filesystem::path& data_folder, std::optional<std::string> fixture_certificate) {
  auto address = framework::parse_absolute_address(site);
  if (!address) return unexpected("Quorin address: " + address.error());
  std::vector<std::string> authorities = {framework::address_authority(*address)};
  // The port is added to match the "host:port" form of address_authority, so gateway_host must be
  // a bare host name.
  if (gateway_host) authorities.push_back(*gateway_host + ":443");
  std::string origin = framework::address_origin(*address);
  // The address is moved from here, so the authorities and the origin have to be computed first.
  return std::make_shared<Website>(std::move(address).value(), std::move(origin),
                                   std::move(authorities), data_folder / "account.json",
                                   gateway_host, std::move(fixture_certificate));
}

bool is_site_origin(const Website& website, const QUrl& address) {
  // An opaque origin is never the site, not even an opaque site's.
  const std::string origin = framework::address_origin(address);
  return origin != "null" && origin == website.origin;
}

bool is_gateway_sign_in(const Website& website, const QUrl& address) {
  // Any port and path on the gateway host count. Without a gateway host, only the path test below
  // can match.
  if (website.gateway_host && !address.host().isEmpty() &&
      address.host(QUrl::FullyEncoded).toStdString() == *website.gateway_host) {
    return true;
  }
  if (!is_site_origin(website, address)) return false;
  // A prefix test, so longer paths such as "/cdn-cgi/access/login/x" match too; the query plays no
  // part.
  return framework::address_path(address).starts_with(kGatewaySignInPath);
}

nlohmann::json identity_json(const Website& website) {
  return identity_record(website.current_identity());
}

}  // namespace quorin::website
