#include "quorin/games/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "quorin/games/envelope.h"
#include "quorin/games/trusted_key.h"
#include "testing/signed_pack.h"

namespace quorin::games {
namespace {

// Every digit once, in value order: 48 bytes without padding.
const std::string kAllDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct TextCase {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;  // none: refused
};

void PrintTo(const TextCase& text_case, std::ostream* out) {
  *out << text_case.name;
}

class DecodeBase64Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(DecodeBase64Test, DecodesOnlyCanonicalText) {
  const TextCase& c = GetParam();
  EXPECT_EQ(decode_base64_strict(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Texts, DecodeBase64Test,
                         ::testing::ValuesIn(std::vector<TextCase>{
                             {"Empty", "", std::string()},
                             {"OneByte", "QQ==", std::string("A")},
                             {"TwoBytes", "QUE=", std::string("AA")},
                             {"ThreeBytes", "QUFB", std::string("AAA")},
                             {"HighBytes", "/+8=", std::string("\xFF\xEF")},
                             {"MissingBothPads", "QQ", std::nullopt},
                             {"MissingOnePad", "QQ=", std::nullopt},
                             {"MissingPadOfTwoBytes", "QUE", std::nullopt},
                             {"ExtraPadAfterOneByte", "QQ===", std::nullopt},
                             {"ExtraPadAfterTwoBytes", "QUE==", std::nullopt},
                             {"PadAfterFullGroup", "QUFB=", std::nullopt},
                             {"PadGroupAfterFullGroup", "QUFB====", std::nullopt},
                             {"OnlyPadding", "====", std::nullopt},
                             {"ThreePads", "Q===", std::nullopt},
                             {"PadInTheMiddle", "QQ==QUFB", std::nullopt},
                             {"PadInsideAGroup", "QU=B", std::nullopt},
                             {"TrailingBitsAfterOneByte", "QR==", std::nullopt},
                             {"TrailingBitsAfterTwoBytes", "QUF=", std::nullopt},
                             {"LengthNotAMultipleOfFour", "QUFBQ", std::nullopt},
                         }),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Each byte that is not a digit, put in place of one: the bytes from 0x80 up (which libsodium
// 1.0.18 read as '/'), NUL, blanks, the URL alphabet's two digits and other punctuation.
std::vector<char> non_digits() {
  std::vector<char> bytes;
  for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(static_cast<char>(b));
  for (char c : {'\0', ' ', '\t', '\n', '\r', '\f', '\v', '-', '_', '.', ',', '*', '\\', '='}) {
    bytes.push_back(c);
  }
  return bytes;
}

TEST(DecodeBase64, EveryByteOutsideTheAlphabetIsRefusedInPlaceOfADigit) {
  const std::string all_digits_bytes = decode_base64_strict(kAllDigits).value();
  ASSERT_EQ(all_digits_bytes.size(), 48u);
  EXPECT_EQ(encode_base64(all_digits_bytes), kAllDigits);
  for (const std::size_t at : {std::size_t{0}, std::size_t{30}, kAllDigits.size() - 1}) {
    for (const char bad : non_digits()) {
      std::string text = kAllDigits;
      text[at] = bad;
      EXPECT_FALSE(decode_base64_strict(text))
          << "byte 0x" << std::hex << (static_cast<unsigned>(bad) & 0xFF) << " at " << std::dec
          << at;
    }
  }
}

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
