// The page's three files ("/index.html", "/games.js", "/games.css"), compressed at build time.
#pragma once

#include "framework/assets.h"

namespace quorin::app {

const framework::AssetTable& page_assets();

}  // namespace quorin::app
