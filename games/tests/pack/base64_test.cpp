// The strict Base64 of platform/ (its cases are in platform/tests/base64_test.cpp) as the game
// library meets it: a pack key and an envelope that libsodium 1.0.18 would have read.
#include <gtest/gtest.h>

#include <string>

#include "quorin/games/envelope.h"
#include "quorin/games/trusted_key.h"
#include "testing/signed_pack.h"

namespace quorin::games {
namespace {

TEST(DecodeBase64, APackKeyWithAHighByteInPlaceOfASlashIsNotBase64) {
  const std::string key = testing::test_public_key_base64("pack-test-2");
  const std::size_t slash = key.find('/');
  ASSERT_NE(slash, std::string::npos);
  ASSERT_TRUE(parse_pack_keys(key));
  for (const char bad : {'\xFF', '\x80', '\xAF'}) {
    std::string text = key;
    text[slash] = bad;
    const auto keys = parse_pack_keys(text);
    ASSERT_FALSE(keys) << "byte 0x" << std::hex << (static_cast<unsigned>(bad) & 0xFF);
    EXPECT_EQ(keys.error(), "a pack key is not base64");
  }
}

// A signed envelope whose signature text holds "//": the label is varied until one does.
Envelope envelope_with_double_slash() {
  for (int attempt = 0; attempt < 10'000; ++attempt) {
    games::Manifest manifest = testing::manifest_for(testing::make_godot_pack(), 3);
    manifest.label = "Room " + std::to_string(attempt);
    Envelope envelope = testing::sign_manifest(testing::manifest_json(manifest));
    if (envelope.signature.find("//") != std::string::npos) return envelope;
  }
  ADD_FAILURE() << "no signature with // found";
  return {};
}

TEST(DecodeBase64, AnEnvelopeWithTwoUtf8BytesInPlaceOfTwoSlashesIsRefused) {
  const auto keys = parse_pack_keys(testing::test_public_key_base64("pack-test-1"));
  ASSERT_TRUE(keys);
  const Envelope envelope = envelope_with_double_slash();
  ASSERT_TRUE(verify_envelope(*keys, envelope));

  Envelope altered = envelope;
  altered.signature.replace(altered.signature.find("//"), 2, "\xC3\xA9");  // "é"
  const auto verified = verify_envelope(*keys, altered);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), (Rejection{RejectionKind::signature, "signature is malformed"}));

  Envelope manifest_altered = envelope;
  manifest_altered.manifest[0] = '\xFF';
  const auto manifest_verified = verify_envelope(*keys, manifest_altered);
  ASSERT_FALSE(manifest_verified);
  EXPECT_EQ(manifest_verified.error(),
            (Rejection{RejectionKind::signature, "manifest is not base64"}));
}

}  // namespace
}  // namespace quorin::games
