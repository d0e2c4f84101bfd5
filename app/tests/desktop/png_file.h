// Writes a picture as a PNG file (kept apart from Xlib, whose macros clash with Qt's).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quorin::app::desktop_testing {

// `pixels` holds width x height colours 0xRRGGBB, row by row.
bool write_png(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint32_t>& pixels);

}  // namespace quorin::app::desktop_testing
