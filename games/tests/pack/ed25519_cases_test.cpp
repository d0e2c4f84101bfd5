// The published Ed25519 edge cases through this program's own verification: the verifier itself,
// and the whole path of a pack, the public key as a trusted key text and the signature in a
// signed envelope over the message as its manifest bytes.
#include "testing/ed25519_cases.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/games/ed25519.h"
#include "quorin/games/envelope.h"
#include "quorin/games/trusted_key.h"
#include "quorin/platform/base64.h"

namespace quorin::games {
namespace {

using testing::Ed25519Case;
using testing::kEd25519Cases;
using testing::kEd25519StrictCase;

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

template <std::size_t N>
std::array<unsigned char, N> array_of(const std::string& bytes) {
  std::array<unsigned char, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

class Ed25519CaseTest : public ::testing::TestWithParam<Ed25519Case> {};

TEST_P(Ed25519CaseTest, OnlyTheStrictCaseVerifies) {
  const Ed25519Case& c = GetParam();
  const std::string message = from_hex(c.message);
  const auto key = array_of<kEd25519PublicKeyBytes>(from_hex(c.public_key));
  const auto signature = array_of<kEd25519SignatureBytes>(from_hex(c.signature));
  EXPECT_EQ(
      verify_ed25519_strict(
          key, std::span(reinterpret_cast<const unsigned char*>(message.data()), message.size()),
          signature),
      c.number == kEd25519StrictCase)
      << c.what;
}

// As a pack's would be: the key admitted as a trusted key, the message as the manifest bytes of
// a signed envelope. A signature that holds then reaches the manifest reader, which does not
// understand 32 random bytes. A key that does not decode is never admitted (cases 10 and 11:
// y = p - 1 with the sign bit set, a zero x said to be negative); trusted as it is all the same,
// its signature is refused like the others.
TEST_P(Ed25519CaseTest, OnlyTheStrictCaseGetsPastThePacksSignatureCheck) {
  const Ed25519Case& c = GetParam();
  const std::string key_bytes = from_hex(c.public_key);
  auto keys = parse_pack_keys(platform::encode_base64(key_bytes));
  const bool decodes = c.number != 10 && c.number != 11;
  ASSERT_EQ(keys.has_value(), decodes) << c.what;
  if (!decodes) {
    EXPECT_EQ(keys.error(), "a pack key is not an Ed25519 key") << c.what;
    const auto key = array_of<kPackKeyBytes>(key_bytes);
    keys = std::vector<TrustedKey>{{pack_key_id(key), key}};
  }
  ASSERT_EQ(keys->size(), 1u);
  const Envelope envelope{platform::encode_base64(from_hex(c.message)), keys->front().key_id,
                          platform::encode_base64(from_hex(c.signature))};
  const auto verified = verify_envelope(*keys, envelope);
  ASSERT_FALSE(verified);
  if (c.number == kEd25519StrictCase) {
    EXPECT_EQ(verified.error().kind, RejectionKind::incompatible);
    EXPECT_TRUE(verified.error().detail.starts_with("manifest not understood ("));
  } else {
    EXPECT_EQ(verified.error(),
              (Rejection{RejectionKind::signature, "manifest does not match its signature"}))
        << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Published, Ed25519CaseTest, ::testing::ValuesIn(kEd25519Cases),
                         [](const auto& test_case) {
                           return "Case" + std::to_string(test_case.param.number);
                         });

}  // namespace
}  // namespace quorin::games
