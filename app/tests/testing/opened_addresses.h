// A stand-in for the system's default handlers of some schemes (QDesktopServices), which notes
// every address it is handed: no browser opens.
#pragma once

#include <QObject>
#include <QUrl>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace quorin::testing {

// Made on the main thread, which hands it its addresses; read on any thread.
class OpenedAddresses : public QObject {
  Q_OBJECT

 public:
  // Stands in for the handlers of `schemes` from now on.
  explicit OpenedAddresses(std::initializer_list<const char*> schemes);

  // The addresses handed so far, oldest first, as QUrl::toString() writes them.
  std::vector<std::string> take();

 public slots:
  void open(const QUrl& address);

 private:
  std::mutex mutex_;
  std::vector<std::string> addresses_;  // mutex_
};

}  // namespace quorin::testing
