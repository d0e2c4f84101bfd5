/*
 * Turns a requested path into the bytes and MIME type to serve. serve_asset finds the entry,
 * decompresses it afresh for each request and, for HTML, has insert_policy splice the policy into
 * the head. A failure at any step is returned as an error, so a page is never served without its
 * policy element.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace quorin::framework {
namespace {

// Each character is handled once, so the '&' of an inserted entity is not escaped again. Single
// quotes, as in 'self', stay as they are because the attribute is delimited by double quotes.
std::string escape_attribute(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// The offset just past the head's start tag, or npos.
std::size_t after_head_tag(std::string_view html) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    // A match needs six characters: '<', the four of the name and the one after it. With fewer
    // left, no later '<' can fit either.
    if (html.size() - at < 6) return std::string_view::npos;
    std::string name(html.substr(at + 1, 4));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The character after the name tells the head from longer names: in "<header>" it is 'e', so
    // the search goes on.
    const char next = html[at + 5];
    if (name == "head" && (next == '>' || next == ' ' || next == '\t' || next == '\n' ||
                           next == '\r' || next == '\f')) {
      // In "<html><head>" the tag starts at 6 and its '>' is at 11, so the result is 12.
      const std::size_t end = html.find('>', at + 5);
      return end == std::string_view::npos ? end : end + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

const Asset* AssetTable::find(std::string_view path) const {
  const auto found = std::find_if(assets.begin(), assets.end(),
                                  [&](const Asset& asset) { return asset.path == path; });
  return found == assets.end() ? nullptr : &*found;
}

Result<std::string, std::string> decompress_asset(const Asset& asset) {
  std::string plain(asset.plain_size, '\0');
  // On input this is the buffer's capacity, on return the number of bytes written. A result
  // shorter than plain_size therefore counts as a failure too.
  std::size_t decoded = plain.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) {
    return unexpected("the stored asset " + std::string(asset.path) + " does not decompress");
  }
  return plain;
}

Result<std::string, std::string> insert_policy(std::string_view html, std::string_view csp) {
  const std::size_t at = after_head_tag(html);
  if (at == std::string_view::npos) return unexpected(std::string("the page has no head"));
  std::string served;
  // The 64 covers the 54 characters of fixed markup; escapes may need more, which only costs a
  // reallocation.
  served.reserve(html.size() + csp.size() + 64);
  served.append(html.substr(0, at));
  served.append("<meta http-equiv=\"Content-Security-Policy\" content=\"");
  served.append(escape_attribute(csp));
  served.append("\">");
  served.append(html.substr(at));
  return served;
}

Result<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view path,
                                             std::string_view csp) {
  const Asset* asset = table.find(path);
  if (asset == nullptr) return unexpected("no asset at " + std::string(path));
  std::string body = QUORIN_TRY(decompress_asset(*asset));
  // A prefix test, because the type carries its charset. insert_policy builds a new string, so
  // body can be both its input and its target.
  if (asset->mime.starts_with("text/html")) body = QUORIN_TRY(insert_policy(body, csp));
  return ServedAsset{std::string(asset->mime), std::move(body)};
}

}  // namespace quorin::framework
