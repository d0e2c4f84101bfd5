/*
 * Serves the page's files to the web engine under the application's own scheme. asset_url builds
 * such addresses, and is_asset_origin recognises them for the handler, which passes the path to
 * serve_asset and replies with the result.
 */
#include "framework/asset_scheme.h"

#include <QBuffer>
#include <QByteArray>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace quorin::framework {

void register_asset_scheme() {
  QWebEngineUrlScheme scheme(kAssetScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure (a secure context for the page) and local: remote pages cannot link to it.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl asset_url(std::string_view path) {
  QUrl url;
  url.setScheme(QString::fromLatin1(kAssetScheme));
  url.setHost(QString::fromLatin1(kAssetHost));
  const QString text = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  // A URL with a host needs an absolute path, so a missing slash is added.
  url.setPath(text.startsWith('/') ? text : QStringLiteral("/") + text);
  return url;
}

bool is_asset_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kAssetScheme) && url.host() == QLatin1String(kAssetHost);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_asset_origin(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // Decoding lets the path equal the table's plain text: "/a%20b.html" looks up "/a b.html". The
  // query and fragment are not part of it.
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  auto served = serve_asset(table_, path, csp_);
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* body = new QBuffer(job);  // the job owns the body until the engine has read it
  // The byte array copies the body, since served ends with this function while the engine reads
  // later.
  body->setData(QByteArray(served->body.data(), static_cast<qsizetype>(served->body.size())));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(served->mime), body);
}

}  // namespace quorin::framework
