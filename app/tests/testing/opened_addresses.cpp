/*
 * Registers the object as Qt's handler for each scheme, so that Qt calls the slot by its name,
 * "open"; take() copies the list and leaves it in place.
 */
#include "testing/opened_addresses.h"

#include <QDesktopServices>

namespace quorin::testing {

OpenedAddresses::OpenedAddresses(std::initializer_list<const char*> schemes) {
  for (const char* scheme : schemes) {
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
  }
}

std::vector<std::string> OpenedAddresses::take() {
  std::lock_guard lock(mutex_);
  return addresses_;
}

void OpenedAddresses::open(const QUrl& address) {
  std::lock_guard lock(mutex_);
  addresses_.push_back(address.toString().toStdString());
}

}  // namespace quorin::testing
