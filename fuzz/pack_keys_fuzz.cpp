// The trusted key text and strict Base64: every text gives keys or a message, a decoded text is
// the canonical encoding of its bytes, any bytes encoded read back as themselves, and a parsed
// key's bytes read back as the same key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/trusted_key.h"
#include "quorin/platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto bytes = quorin::platform::decode_base64(text)) {
    FUZZ_CHECK(quorin::platform::encode_base64(*bytes) == text);
  }
  FUZZ_CHECK(quorin::platform::decode_base64(quorin::platform::encode_base64(text)) == text);

  const auto keys = quorin::games::parse_pack_keys(text);
  if (!keys) {
    FUZZ_CHECK(keys.error() == "a pack key is not base64" ||
               keys.error() == "a pack key is not 32 bytes" ||
               keys.error() == "a pack key is not an Ed25519 key");
    return 0;
  }
  for (const quorin::games::TrustedKey& key : *keys) {
    FUZZ_CHECK(key.key_id == quorin::games::pack_key_id(key.public_key));
    const std::string bytes(key.public_key.begin(), key.public_key.end());
    const auto again = quorin::games::parse_pack_keys(quorin::platform::encode_base64(bytes));
    FUZZ_CHECK(again && again->size() == 1 && again->front() == key);
  }
  return 0;
}
