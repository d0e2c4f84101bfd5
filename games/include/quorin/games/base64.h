// Strict Base64, the one form in which this program reads Base64 (pack keys, an envelope's
// manifest and signature, the updater's key and signatures): the standard alphabet, canonical
// "=" padding, no blanks, unused low bits zero.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorin::games {

// The decoded bytes, or none when `text` is not canonical padded Base64.
std::optional<std::string> decode_base64_strict(std::string_view text);

// Standard padded Base64 of `bytes`.
std::string encode_base64(std::string_view bytes);

}  // namespace quorin::games
