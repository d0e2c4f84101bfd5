// The envelope and its manifest: read, verified and checked as a pack's would be, against this
// target's own key and the build's trusted keys. The first byte chooses what the rest is: an
// envelope text (as envelope.json or the content server's answer), or manifest bytes that this
// target signs with its own key first, so that the manifest reader and check_manifest see what
// only a correct signature lets through.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "quorin/build_settings.h"
#include "quorin/games/envelope.h"
#include "quorin/games/manifest.h"
#include "quorin/games/trusted_key.h"
#include "quorin/platform/base64.h"

namespace {

using namespace quorin::games;
using quorin::platform::encode_base64;

struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  std::vector<TrustedKey> keys;
};

const Signer& signer() {
  static const Signer made = [] {
    if (sodium_init() < 0) std::abort();
    Signer signer;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(0x5A);  // a key of this target only, fixed so that runs repeat
    crypto_sign_seed_keypair(signer.public_key.data(), signer.secret_key.data(), seed.data());
    const std::string bytes(signer.public_key.begin(), signer.public_key.end());
    // This target's own key first, then the build's (the test keys), which sign the seeds.
    signer.keys = parse_pack_keys(encode_base64(bytes) + "," + quorin::build::kPackKeys).value();
    return signer;
  }();
  return made;
}

Envelope signed_envelope(std::string_view manifest_bytes) {
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(manifest_bytes.data()),
                       manifest_bytes.size(), signer().secret_key.data());
  return Envelope{encode_base64(manifest_bytes), signer().keys.front().key_id,
                  encode_base64(std::string_view(reinterpret_cast<const char*>(signature.data()),
                                                 signature.size()))};
}

void check(const Manifest& manifest) {
  const auto checked = check_manifest(manifest, room_player_profile());
  FUZZ_CHECK(checked || checked.error().kind == RejectionKind::incompatible);
  if (checked) FUZZ_CHECK(parse_manifest(manifest_text(manifest)).value() == manifest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::fuzz::FuzzInput input(data, size);
  const bool sign_it = (input.byte() & 1) != 0;
  const std::string_view rest = input.rest();

  if (sign_it) {
    const auto manifest = verify_envelope(signer().keys, signed_envelope(rest));
    const auto parsed = parse_manifest(rest);
    FUZZ_CHECK(manifest.has_value() == parsed.has_value());
    if (!manifest) {
      FUZZ_CHECK(manifest.error().kind == RejectionKind::incompatible);
      return 0;
    }
    FUZZ_CHECK(*manifest == *parsed);
    check(*manifest);
    return 0;
  }

  const auto envelope = parse_envelope(rest);
  if (!envelope) return 0;
  FUZZ_CHECK(parse_envelope(envelope_text(*envelope)).value() == *envelope);
  const auto manifest = verify_envelope(signer().keys, *envelope);
  if (manifest) check(*manifest);
  return 0;
}
