// Minisign verification against signatures made by tools/releasesign's signing code with the
// test key: both forms, and each way a signature can be wrong.
#include "updates/updater/minisign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>

#include "published_release.h"
#include "quorin/build_settings.h"
#include "release_signing.h"
#include "testing/ed25519_cases.h"

namespace quorin::updates {
namespace {

using release_testing::test_key;
using releasesign::SignedForm;
using releasesign::SignSpec;

constexpr char kFile[] = "an installer's bytes\n";

MinisignKey compiled_key() {
  return *decode_updater_key(build::kUpdaterPubkey);
}

// Reads and verifies as the download does, the prehash made from the file for "ED".
Result<void, UpdaterError> verify(const std::string& feed_signature, std::string_view file,
                                  std::string_view offered,
                                  const MinisignKey& key = compiled_key()) {
  auto signature = read_minisign_signature(feed_signature);
  if (!signature) return unexpected(signature.error());
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  if (signature->algorithm == MinisignAlgorithm::legacy) {
    return verify_minisign(key, *signature, bytes, offered, true);
  }
  MinisignPrehash prehash;
  prehash.update(bytes);
  return verify_minisign(key, *signature, prehash.finish(), offered, true);
}

std::string signed_feed_text(std::string_view file, SignSpec spec) {
  return releasesign::base64(releasesign::signature_text(test_key(), file, spec));
}

SignSpec spec_for(std::string version, SignedForm form = SignedForm::prehashed) {
  SignSpec spec;
  spec.form = form;
  spec.trusted_comment = releasesign::release_comment(1738324800, "quorin-setup", version);
  return spec;
}

TEST(Minisign, TheCompiledKeyIsTheTestSeedsKey) {
  EXPECT_EQ(releasesign::public_key_text(test_key()), std::string(build::kUpdaterPubkey));
  const MinisignKey key = compiled_key();
  EXPECT_TRUE(std::equal(key.key_id.begin(), key.key_id.end(), test_key().key_id.begin()));
  EXPECT_FALSE(decode_updater_key("not a key").has_value());
}

TEST(Minisign, VerifiesOrRefusesEachCase) {
  const std::string good = signed_feed_text(kFile, spec_for("0.3.0"));
  // The same key id with another key's bytes: only the signature check can tell.
  releasesign::ReleaseKey impostor = test_key();
  impostor.seed[0] ^= 0xFF;
  // Another key id altogether.
  SignSpec other_id = spec_for("0.3.0");
  other_id.key_id = std::array<unsigned char, 8>{1, 2, 3, 4, 5, 6, 7, 8};
  SignSpec broken_global = spec_for("0.3.0");
  broken_global.break_global_signature = true;

  // A correct signature whose trusted comment was edited afterwards.
  auto edited = [&] {
    std::string text = releasesign::signature_text(test_key(), kFile, spec_for("0.2.1"));
    const std::size_t at = text.find("version:0.2.1");
    text.replace(at, 13, "version:0.3.0");
    return releasesign::base64(text);
  }();
  auto flipped_line = [&](std::size_t line_index) {
    std::string text = releasesign::signature_text(test_key(), kFile, spec_for("0.3.0"));
    std::size_t at = 0;
    for (std::size_t i = 0; i < line_index; ++i) at = text.find('\n', at) + 1;
    text[at + 10] = text[at + 10] == 'A' ? 'B' : 'A';
    return releasesign::base64(text);
  };

  struct Case {
    const char* name;
    std::string signature;
    std::string file;
    std::string offered;
    std::optional<UpdaterErrorKind> refused;  // none: verifies
  };
  const Case cases[] = {
      {"prehashed ED", good, kFile, "0.3.0", std::nullopt},
      {"legacy Ed", signed_feed_text(kFile, spec_for("0.3.0", SignedForm::legacy)), kFile, "0.3.0",
       std::nullopt},
      {"carriage returns", releasesign::base64([&] {
         std::string text = releasesign::signature_text(test_key(), kFile, spec_for("0.3.0"));
         std::string crlf;
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }()),
       kFile, "0.3.0", std::nullopt},
      {"v prefixes on both sides", signed_feed_text(kFile, spec_for("vv0.3.0")), kFile, "v0.3.0",
       std::nullopt},
      {"empty file signed as empty", signed_feed_text("", spec_for("0.3.0")), "", "0.3.0",
       std::nullopt},
      {"empty file", good, "", "0.3.0", UpdaterErrorKind::signature},
      {"a flipped byte of the file", good, "an installer's bytes\r", "0.3.0",
       UpdaterErrorKind::signature},
      {"a flipped byte of the signature", flipped_line(1), kFile, "0.3.0",
       UpdaterErrorKind::signature},
      {"a flipped byte of the global signature", flipped_line(3), kFile, "0.3.0",
       UpdaterErrorKind::signature},
      {"another key id", signed_feed_text(kFile, other_id), kFile, "0.3.0",
       UpdaterErrorKind::signature},
      {"same id, another key",
       releasesign::base64(releasesign::signature_text(impostor, kFile, spec_for("0.3.0"))), kFile,
       "0.3.0", UpdaterErrorKind::signature},
      {"broken global signature", signed_feed_text(kFile, broken_global), kFile, "0.3.0",
       UpdaterErrorKind::signature},
      {"edited trusted comment", edited, kFile, "0.3.0", UpdaterErrorKind::signature},
      {"another version", good, kFile, "0.3.1", UpdaterErrorKind::signature},
      {"other build metadata", signed_feed_text(kFile, spec_for("0.3.0+1")), kFile, "0.3.0+2",
       UpdaterErrorKind::signature},
      {"no version field",
       [&] {
         SignSpec spec = spec_for("0.3.0");
         spec.trusted_comment = "timestamp:1738324800\tfile:quorin-setup";
         return signed_feed_text(kFile, spec);
       }(),
       kFile, "0.3.0", UpdaterErrorKind::signature},
      {"version not at a field's start",
       [&] {
         SignSpec spec = spec_for("0.3.0");
         spec.trusted_comment = "timestamp:1738324800\tmy version:0.3.0";
         return signed_feed_text(kFile, spec);
       }(),
       kFile, "0.3.0", UpdaterErrorKind::signature},
      {"outer text not Base64", "not base64!", kFile, "0.3.0", UpdaterErrorKind::other},
      {"outer Base64 without padding", good.substr(0, good.find('=')), kFile, "0.3.0",
       good.find('=') == std::string::npos ? std::nullopt : std::optional(UpdaterErrorKind::other)},
      {"not UTF-8", releasesign::base64("untrusted comment: \xFF\n"), kFile, "0.3.0",
       UpdaterErrorKind::other},
      {"three lines", releasesign::base64("untrusted comment: x\nRWQ=\ntrusted comment: y\n"),
       kFile, "0.3.0", UpdaterErrorKind::signature},
      {"unknown algorithm", releasesign::base64([&] {
         std::string text = releasesign::signature_text(test_key(), kFile, spec_for("0.3.0"));
         const std::size_t at = text.find('\n') + 1;
         text.replace(at, 2, "RX");  // the first Base64 characters of "ED" are "RU"
         return text;
       }()),
       kFile, "0.3.0", UpdaterErrorKind::signature},
  };
  for (const Case& c : cases) {
    const auto verified = verify(c.signature, c.file, c.offered);
    if (!c.refused) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().text;
      continue;
    }
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error().kind, *c.refused) << c.name << ": " << verified.error().text;
  }
}

// Debian's libsodium 1.0.18 reads every byte from 0x80 up as the digit '/': neither the feed's
// text nor a line inside it may pass with such bytes in place of digits (inside, two of them
// keep the text UTF-8: "\xC3\xA9", 'é', for "//").
TEST(Minisign, BytesFromTheHighHalfInPlaceOfBase64DigitsAreRefused) {
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5000) << "no signature text with \"//\" in a line and '/' outside";
    const std::string version = "0.3." + std::to_string(attempt);
    SignSpec spec = spec_for(version);
    // The Base64 of ASCII text holds '/' only for a '?' at the third byte of a group.
    spec.untrusted_comment = "signature ???";
    const std::string text = releasesign::signature_text(test_key(), kFile, spec);
    const std::string outer = releasesign::base64(text);
    // "//" in the signature line or the global signature line (the second or the fourth).
    const std::size_t second = text.find('\n') + 1;
    const std::size_t third = text.find('\n', second) + 1;
    const std::size_t fourth = text.find('\n', third) + 1;
    std::size_t pair = text.find("//", second);
    if (pair != std::string::npos && pair + 1 >= third - 1) pair = text.find("//", fourth);
    const std::size_t outer_slash = outer.find('/');
    if (pair == std::string::npos || outer_slash == std::string::npos) continue;
    ASSERT_TRUE(verify(outer, kFile, version));

    std::string bad_outer = outer;
    bad_outer[outer_slash] = '\xFF';
    const auto outer_read = read_minisign_signature(bad_outer);
    ASSERT_FALSE(outer_read);
    EXPECT_EQ(outer_read.error().kind, UpdaterErrorKind::other);

    std::string bad_inner = text;
    bad_inner.replace(pair, 2, "\xC3\xA9");
    const auto inner_read = read_minisign_signature(releasesign::base64(bad_inner));
    ASSERT_FALSE(inner_read);
    EXPECT_EQ(inner_read.error().kind, UpdaterErrorKind::signature);
    return;
  }
}

TEST(Minisign, VersionChecksComeAfterTheGlobalSignature) {
  // An old signed installer with an edited comment fails on its global signature, not on its
  // version, whatever version it now claims.
  std::string text = releasesign::signature_text(test_key(), kFile, spec_for("0.2.1"));
  text.replace(text.find("version:0.2.1"), 13, "version:0.3.0");
  const auto verified = verify(releasesign::base64(text), kFile, "0.3.0");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().text, "the signature's trusted comment does not match it");
}

std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

class MinisignEdgeCase : public ::testing::TestWithParam<quorin::testing::Ed25519Case> {};

// Each published case as a legacy signature over its message, the key id matching: only case 3
// gets past the file's signature, to be stopped by the global signature nobody could make.
TEST_P(MinisignEdgeCase, OnlyTheStrictCaseGetsPastTheInstallersSignature) {
  const quorin::testing::Ed25519Case& c = GetParam();
  MinisignKey key;
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<unsigned char> public_key = from_hex(c.public_key);
  ASSERT_EQ(public_key.size(), key.public_key.size());
  std::copy(public_key.begin(), public_key.end(), key.public_key.begin());
  MinisignSignature signature;
  signature.algorithm = MinisignAlgorithm::legacy;
  signature.key_id = key.key_id;
  const std::vector<unsigned char> signed_bytes = from_hex(c.signature);
  ASSERT_EQ(signed_bytes.size(), signature.signature.size());
  std::copy(signed_bytes.begin(), signed_bytes.end(), signature.signature.begin());
  signature.trusted_comment = "version:0.3.0";
  signature.global_signature = signature.signature;
  const auto verified = verify_minisign(key, signature, from_hex(c.message), "0.3.0", true);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, UpdaterErrorKind::signature);
  EXPECT_EQ(verified.error().text, c.number == quorin::testing::kEd25519StrictCase
                                       ? "the signature's trusted comment does not match it"
                                       : "the installer does not match its signature")
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(Published, MinisignEdgeCase,
                         ::testing::ValuesIn(quorin::testing::kEd25519Cases),
                         [](const auto& test_case) {
                           return "Case" + std::to_string(test_case.param.number);
                         });

// S + L, the group order added to a signature's S (cases 6 and 7 of the table), made from a real
// signature of the test key: the same point equation holds, so only a verifier that requires a
// canonical S refuses it, for the file's signature and for the global one alike.
TEST(Minisign, ASignatureWithTheGroupOrderAddedToItsSIsRefusedInBothPlaces) {
  constexpr std::array<unsigned char, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  const auto plus_order = [&](std::array<unsigned char, crypto_sign_BYTES>& ed25519) {
    unsigned carry = 0;
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
      const unsigned sum = ed25519[32 + i] + kOrder[i] + carry;
      ed25519[32 + i] = static_cast<unsigned char>(sum & 0xFF);
      carry = sum >> 8;
    }
  };
  const auto file = std::span(reinterpret_cast<const unsigned char*>(kFile), sizeof kFile - 1);
  auto read =
      read_minisign_signature(signed_feed_text(kFile, spec_for("0.3.0", SignedForm::legacy)));
  ASSERT_TRUE(read);
  ASSERT_TRUE(verify_minisign(compiled_key(), *read, file, "0.3.0", true));

  MinisignSignature file_signature = *read;
  plus_order(file_signature.signature);
  const auto file_refused = verify_minisign(compiled_key(), file_signature, file, "0.3.0", true);
  ASSERT_FALSE(file_refused);
  EXPECT_EQ(file_refused.error().text, "the installer does not match its signature");

  MinisignSignature global_signature = *read;
  plus_order(global_signature.global_signature);
  const auto global_refused =
      verify_minisign(compiled_key(), global_signature, file, "0.3.0", true);
  ASSERT_FALSE(global_refused);
  EXPECT_EQ(global_refused.error().text, "the signature's trusted comment does not match it");
}

}  // namespace
}  // namespace quorin::updates
