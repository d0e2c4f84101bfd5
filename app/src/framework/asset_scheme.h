// The custom URL scheme that serves the page's assets. It is registered before the application
// exists; its handler is installed on every web profile.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <string>
#include <string_view>

#include "framework/assets.h"

namespace quorin::framework {

// The page lives at quorin://app.invalid/…; the reserved ".invalid" name can never reach a
// real host under another scheme.
inline constexpr char kAssetScheme[] = "quorin";
inline constexpr char kAssetHost[] = "app.invalid";

// Registers the scheme with the web engine; once, before the application is built.
void register_asset_scheme();

// The address of an asset path ("index.html" or "/index.html").
QUrl asset_url(std::string_view path);

// Whether the address is the application's own content: scheme and host both.
bool is_asset_origin(const QUrl& url);

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(const AssetTable& table, std::string csp, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), table_(table), csp_(std::move(csp)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetTable& table_;
  std::string csp_;
};

}  // namespace quorin::framework
