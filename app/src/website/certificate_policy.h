// Which certificates the website tab's engine accepts beyond the ones it trusts itself. In
// fixture mode the fixture website may be https on 127.0.0.1 or localhost with the fixture's
// self-signed certificate, which every other client of the application trusts in that mode.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <functional>

#include "website/website.h"

namespace quorin::website {

using CertificateDecision = std::function<bool(const QUrl&, const QList<QSslCertificate>&)>;

// Accepts exactly when the website carries a fixture certificate, `address` is on the site's
// origin and the presented leaf equals the fixture certificate byte for byte (DER); refuses
// everything else. Main thread.
bool accept_untrusted_certificate(const Website& website, const QUrl& address,
                                  const QList<QSslCertificate>& chain);

// The handler for the website tab's web view: accept_untrusted_certificate over `website`.
CertificateDecision website_certificate_policy(std::shared_ptr<const Website> website);

}  // namespace quorin::website
