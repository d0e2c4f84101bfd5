#include "website/navigation.h"

#include "framework/panic.h"
#include "framework/web_address.h"
#include "framework/webview.h"
#include "website/quorin_tab.h"

namespace quorin::website {
namespace {

// Only https, or http on 127.0.0.1 when the site itself is an http address (fixture mode);
// and only onto the site's and the gateway's authorities.
bool may_load(const Website& website, const QUrl& address) {
  const QString scheme = address.scheme();
  const bool secure = scheme == QLatin1String("https");
  const bool local_plain = scheme == QLatin1String("http") &&
                           website.site.scheme() == QLatin1String("http") &&
                           address.host(QUrl::FullyEncoded) == QLatin1String("127.0.0.1");
  if (!secure && !local_plain) return false;
  const std::string authority = framework::address_authority(address);
  for (const std::string& allowed : website.allowed_authorities) {
    if (authority == allowed) return true;
  }
  return false;
}

}  // namespace

bool on_tab_navigation(const ShellActions& shell, Website& website, const QUrl& address) {
  if (is_site_origin(website, address) && framework::address_path(address) == kGatewayLogoutPath) {
    shell.start_sign_out();
  } else if (is_gateway_sign_in(website, address)) {
    // Whoever the tab showed is no longer signed in there; other identities stay.
    website.forget_person();
  }
  if (may_load(website, address)) return true;
  shell.open_in_browser(address);
  return false;
}

void new_window_handler(const ShellActions& shell, const QUrl& address) {
  shell.open_in_browser(address);
}

Result<void, std::string> sign_out(const framework::AppHandle& app, const Website& website,
                                   const std::function<void(bool games)>& set_tab) {
  framework::WebView* view = app.webview(kQuorinTabLabel);
  if (view == nullptr) return unexpected(std::string(framework::kViewClosedMessage));
  const QUrl logout = website.site.resolved(QUrl(QString::fromLatin1(kGatewayLogoutPath)));
  if (!logout.isValid() || logout.isRelative()) {
    framework::panic("the sign-out address does not resolve against the site");
  }
  QUORIN_TRY_VOID(view->navigate(logout));
  set_tab(false);
  return {};
}

}  // namespace quorin::website
