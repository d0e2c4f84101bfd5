// Pictures of the screen as PNG files (kept apart from Xlib, whose macros clash with Qt's).
#pragma once

#include <QImage>
#include <filesystem>
#include <string>

namespace quorin::desktop_testing {

// Writes `image` to `path`, making its folder.
bool write_png(const std::filesystem::path& path, const QImage& image);

// Saves `image` as the test binary's shots folder/`name`.png and answers the path.
std::filesystem::path save_shot(const QImage& image, const std::string& name);

}  // namespace quorin::desktop_testing
