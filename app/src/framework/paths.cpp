/*
 * Asks Qt for each folder and turns an empty answer into an error text.
 */
#include "framework/paths.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>

namespace quorin::framework {
namespace {

std::filesystem::path to_path(const QString& text) {
  // Going through UTF-16 keeps non-ASCII folder names intact on Windows, where narrow text would
  // be read in the active code page.
  return std::filesystem::path(text.toStdU16String());
}

}  // namespace

Result<std::filesystem::path, std::string> local_data_dir() {
  // Qt names the folder without creating it, so it may not exist yet.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (folder.isEmpty()) return unexpected(std::string("unknown path: the local data folder"));
  return to_path(folder);
}

Result<std::filesystem::path, std::string> resource_dir() {
  if (QCoreApplication::instance() == nullptr) {
    return unexpected(std::string("unknown path: the application is not built"));
  }
  const QString folder = QCoreApplication::applicationDirPath();
  if (folder.isEmpty()) return unexpected(std::string("unknown path: the executable's folder"));
  return to_path(folder);
}

}  // namespace quorin::framework
