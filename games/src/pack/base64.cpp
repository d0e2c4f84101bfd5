#include "quorin/games/base64.h"

#include <sodium.h>

#include "sodium_init.h"

namespace quorin::games {

std::optional<std::string> decode_base64_strict(std::string_view text) {
  ensure_sodium();
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // No ignore set and no end pointer: libsodium then fails unless the whole text is consumed,
  // and it checks padding and the unused low bits itself.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::string encode_base64(std::string_view bytes) {
  ensure_sodium();
  const std::size_t encoded_length =
      sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(encoded_length, '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(encoded_length - 1);  // the terminating NUL
  return text;
}

}  // namespace quorin::games
