/*
 * Parses text into QUrl values and derives origin, authority and path strings from them. The
 * stricter parser builds on parse_strict_url. The schemes in has_tuple_origin decide both which
 * addresses need a host and which have an origin other than "null", and default_port supplies the
 * port that an origin leaves out and an authority fills in.
 */
#include "framework/web_address.h"

#include <optional>

namespace quorin::framework {
namespace {

// A host as an origin or authority writes it: IPv6 in brackets.
std::string host_text(const QUrl& address) {
  const QString host = address.host(QUrl::FullyEncoded);
  // QUrl gives an IPv6 host without its brackets; with a port appended, "::1" would otherwise read
  // as "::1:80".
  if (host.contains(QLatin1Char(':'))) return "[" + host.toStdString() + "]";
  return host.toStdString();
}

bool has_tuple_origin(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("ws") || scheme == QLatin1String("wss") ||
         scheme == QLatin1String("ftp");
}

}  // namespace

Result<QUrl, std::string> parse_strict_url(std::string_view text) {
  const QString input = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QUrl address(input, QUrl::StrictMode);
  if (!address.isValid()) {
    const QString reason = address.errorString();
    return unexpected(reason.isEmpty() ? std::string("invalid address") : reason.toStdString());
  }
  // Text without a scheme, such as "example.com/a", can be valid to QUrl as a relative path, so
  // validity alone is not enough.
  if (address.isRelative()) return unexpected(std::string("relative URL without a base"));
  return address;
}

Result<QUrl, std::string> parse_absolute_address(std::string_view text) {
  const QUrl address = QUORIN_TRY(parse_strict_url(text));
  if (has_tuple_origin(address.scheme()) && address.host().isEmpty()) {
    return unexpected(std::string("empty host"));
  }
  // "/a/../b" becomes "/b".
  return address.adjusted(QUrl::NormalizePathSegments);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string address_origin(const QUrl& address) {
  const QString scheme = address.scheme();
  if (!has_tuple_origin(scheme)) return "null";
  std::string origin = scheme.toStdString() + "://" + host_text(address);
  // -1 when the address names no port.
  const int port = address.port();
  const auto standard = default_port(scheme.toStdString());
  // "https" with port 8443 keeps ":8443"; with 443 it gets no port.
  if (port >= 0 && (!standard || port != *standard)) origin += ":" + std::to_string(port);
  return origin;
}

std::string address_authority(const QUrl& address) {
  int port = address.port();
  // "wss" without a port gives 443; a scheme without a default gives 0.
  if (port < 0) port = default_port(address.scheme().toStdString()).value_or(0);
  return host_text(address) + ":" + std::to_string(port);
}

std::string address_path(const QUrl& address) {
  return address.path(QUrl::FullyEncoded).toStdString();
}

}  // namespace quorin::framework
