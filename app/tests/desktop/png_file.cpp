#include "png_file.h"

#include <QImage>
#include <QString>

namespace quorin::app::desktop_testing {

bool write_png(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint32_t>& pixels) {
  QImage picture(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < width; ++x) {
      row[x] = 0xFF000000u | pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                    static_cast<std::size_t>(x)];
    }
  }
  std::filesystem::create_directories(path.parent_path());
  return picture.save(QString::fromStdString(path.string()), "PNG");
}

}  // namespace quorin::app::desktop_testing
