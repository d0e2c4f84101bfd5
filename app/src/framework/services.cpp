/*
 * Ties two services to the application once it is built: the opener keeps a handle for posting to
 * the main thread, the updater's settings a copy of their configuration entry. Until attach has
 * run, open_url returns an error for a well-formed address.
 */
#include "framework/services.h"

#include <QDesktopServices>
#include <QUrl>

#include "framework/context.h"
#include "framework/web_address.h"

namespace quorin::framework {

void Opener::attach(const AppHandle& app) {
  app_.emplace(app);
}

Result<void, std::string> Opener::open_url(const std::string& address) const {
  // Any absolute address: the system's handler judges the rest.
  auto parsed = parse_strict_url(address);
  if (!parsed) return unexpected("not an absolute address: " + address);
  if (!app_) return unexpected(std::string("the opener is not attached to an application"));
  app_->run_on_main_thread([url = std::move(parsed).value()] { QDesktopServices::openUrl(url); });
  return {};
}

void UpdaterConfiguration::attach(const AppHandle& app) {
  const auto& services = app.context().config.services;
  const auto found = services.find("updater");
  // A missing entry, or one that is not an object, leaves the empty object in place.
  if (found != services.end() && found->is_object()) settings_ = *found;
}

}  // namespace quorin::framework
