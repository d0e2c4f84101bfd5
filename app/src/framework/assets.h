// The page's files, stored Brotli-compressed inside the program and decompressed when served.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"

namespace quorin::framework {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // with its charset: every page file is UTF-8
  std::span<const unsigned char> compressed;
  std::size_t plain_size = 0;
};

struct AssetTable {
  std::span<const Asset> assets;

  // The asset at exactly this path, or null.
  const Asset* find(std::string_view path) const;
};

// The plain bytes of a stored asset, or why they cannot be had.
Result<std::string, std::string> decompress_asset(const Asset& asset);

struct ServedAsset {
  std::string mime;
  std::string body;
};

// What the asset scheme answers for `path`: the decompressed file; an HTML file carries the
// content security policy as its head's first element. Unknown paths fail.
Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view path,
                                             std::string_view csp);

// Puts the policy meta element first into the document's head; fails without a head, since a
// policy outside the head would not be enforced.
Result<std::string, std::string> insert_policy(std::string_view html, std::string_view csp);

}  // namespace quorin::framework
