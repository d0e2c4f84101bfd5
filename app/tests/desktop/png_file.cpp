/*
 * Writes images as PNG files under a folder made on demand; a named shot that cannot be saved
 * fails the running test without stopping it, and its path is still returned.
 */
#include "png_file.h"

#include <gtest/gtest.h>

#include <QString>

namespace quorin::desktop_testing {

bool write_png(const std::filesystem::path& path, const QImage& image) {
  std::filesystem::create_directories(path.parent_path());
  return image.save(QString::fromStdString(path.string()), "PNG");
}

std::filesystem::path save_shot(const QImage& image, const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(QUORIN_SHOTS_DIR) / (name + ".png");
  EXPECT_TRUE(write_png(path, image)) << path;
  return path;
}

}  // namespace quorin::desktop_testing
