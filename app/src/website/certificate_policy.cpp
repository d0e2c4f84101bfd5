/*
 * Decides whether a certificate the web engine does not trust is let through, with the fixture and
 * origin checks made before any certificate is parsed. The handler shares ownership of the
 * Website, which therefore lives as long as the handler does.
 */
#include "website/certificate_policy.h"

namespace quorin::website {

bool accept_untrusted_certificate(const Website& website, const QUrl& address,
                                  const QList<QSslCertificate>& chain) {
  if (!website.fixture_certificate || chain.isEmpty()) return false;
  if (address.scheme() != QLatin1String("https") || !is_site_origin(website, address)) {
    return false;
  }
  const QList<QSslCertificate> fixture =
      QSslCertificate::fromData(QByteArray::fromStdString(*website.fixture_certificate), QSsl::Pem);
  if (fixture.isEmpty()) return false;
  const QByteArray leaf = chain.front().toDer();
  // Null certificates have an empty DER form and would compare equal, hence the check for an empty
  // leaf.
  return !leaf.isEmpty() && leaf == fixture.front().toDer();
}

CertificateDecision website_certificate_policy(std::shared_ptr<const Website> website) {
  return [website = std::move(website)](const QUrl& address, const QList<QSslCertificate>& chain) {
    return accept_untrusted_certificate(*website, address, chain);
  };
}

}  // namespace quorin::website
