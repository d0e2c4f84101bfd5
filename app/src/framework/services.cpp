#include "framework/services.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "framework/context.h"

namespace quorin::framework {

void Opener::attach(const AppHandle& app) {
  app_.emplace(app);
}

Result<void, std::string> Opener::open_url(const std::string& address) const {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) {
    return unexpected("not an absolute address: " + address);
  }
  if (!app_) return unexpected(std::string("the opener is not attached to an application"));
  app_->run_on_main_thread([url] { QDesktopServices::openUrl(url); });
  return {};
}

void UpdaterConfiguration::attach(const AppHandle& app) {
  const auto& services = app.context().config.services;
  const auto found = services.find("updater");
  if (found != services.end() && found->is_object()) settings_ = *found;
}

}  // namespace quorin::framework
