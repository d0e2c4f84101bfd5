/*
 * Parses a comma-separated text of Base64 public keys and checks the ids that come out, or the
 * message that says why the text was refused. Pieces are trimmed of Unicode blanks and empty ones
 * are skipped; each remaining piece has to be strict Base64, then 32 bytes, then the encoding of a
 * curve point. The first piece that fails decides the message for the whole text. Further tests
 * cover the blanks one by one, the id of a key and the keys set for the build.
 */
#include "quorin/games/trusted_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorin/build_settings.h"
#include "testing/signed_pack.h"

namespace quorin::games {
namespace {

using testing::base64;
using testing::test_key_id;
using testing::test_public_key_base64;

// Ed25519 stores y with its lowest byte first and puts the sign of x in the top bit of the last
// byte. So first is the low end of y, and a last byte of 0x7F fills the top of y while the sign
// stays clear. With 0xEC, 0x7F and a fill of 0xFF, y is 2^255 - 20, which is p - 1 for p = 2^255 -
// 19.
std::string key_bytes(unsigned char first, unsigned char last, unsigned char fill = 0) {
  std::string bytes(32, static_cast<char>(fill));
  bytes.front() = static_cast<char>(first);
  bytes.back() = static_cast<char>(last);
  return bytes;
}

// y = 1, the neutral point: of small order, yet a point of the curve.
const std::string kIdentity = key_bytes(0x01, 0x00);
// y = p - 1: the point of order 2.
const std::string kOrderTwo = key_bytes(0xEC, 0x7F, 0xFF);
// y = p: a non-canonical encoding of y = 0.
const std::string kNonCanonicalY = key_bytes(0xED, 0x7F, 0xFF);
// x = 0 with its sign bit set.
const std::string kNegativeZeroX = key_bytes(0x01, 0x80);
// y = 2 has no x on the curve.
const std::string kNotOnCurve = key_bytes(0x02, 0x00);

struct KeyTextCase {
  const char* name;
  std::string text;
  std::vector<std::string> ids;  // expected ids, in order
  std::string message;           // or the expected message
};

class KeyTextTest : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(KeyTextTest, ParsesOrRefuses) {
  const KeyTextCase& c = GetParam();
  const auto keys = parse_pack_keys(c.text);
  // The message chooses the branch. A case with neither ids nor message, such as Empty, expects
  // success with no keys.
  if (!c.message.empty()) {
    ASSERT_FALSE(keys.has_value());
    EXPECT_EQ(keys.error(), c.message);
    return;
  }
  ASSERT_TRUE(keys.has_value()) << keys.error();
  std::vector<std::string> ids;
  // Ids are collected in the order of the text, so the comparison also catches sorted keys or
  // dropped duplicates.
  for (const TrustedKey& key : *keys) ids.push_back(key.key_id);
  EXPECT_EQ(ids, c.ids);
}

std::vector<KeyTextCase> key_text_cases() {
  const std::string k1 = test_public_key_base64("pack-test-1");
  const std::string k2 = test_public_key_base64("pack-test-2");
  const std::string id1 = test_key_id("pack-test-1");
  const std::string id2 = test_key_id("pack-test-2");
  const std::string not_base64 = "a pack key is not base64";
  const std::string not_32 = "a pack key is not 32 bytes";
  const std::string not_point = "a pack key is not an Ed25519 key";
  // A key of 32 bytes is 43 Base64 digits and one padding sign. The 43rd digit carries four bits
  // of data and two unused bits; B has the value 1, so it sets an unused bit. For UrlAlphabet, the
  // first byte 0xFB starts with the bits 111110, which is 62 or a plus sign, and the case swaps in
  // the minus sign of the other alphabet. FirstFailureEndsTheParse expects the length message,
  // although the third piece is not Base64 at all.
  return {
      {"Empty", "", {}, ""},
      {"OnlyCommasAndBlanks", " ,\t, \u00A0,\u3000 ,", {}, ""},
      {"One", k1, {id1}, ""},
      {"TwoWithDoubleCommaAndBlanks", "  " + k1 + ",," + k2 + " \n", {id1, id2}, ""},
      {"DuplicatesStay", k2 + "," + k1 + "," + k2, {id2, id1, id2}, ""},
      {"UnicodeBlanksTrimmed",
       "\u00A0\u3000" + k1 + "\u2028\u0085,\u205F" + k2 + "\u202F",
       {id1, id2},
       ""},
      {"IdentityKeyParses", base64(kIdentity), {testing::sha256_hex(kIdentity).substr(0, 16)}, ""},
      {"OrderTwoPointParses",
       base64(kOrderTwo),
       {testing::sha256_hex(kOrderTwo).substr(0, 16)},
       ""},
      {"SecondPieceNotBase64", k1 + ",not base64!", {}, not_base64},
      {"MissingFinalPadding", k1.substr(0, k1.size() - 1), {}, not_base64},
      {"SurplusPadding", k1 + "=", {}, not_base64},
      {"InnerBlank", k1.substr(0, 10) + " " + k1.substr(10), {}, not_base64},
      {"UnusedBitsSet", k1.substr(0, 42) + "B=", {}, not_base64},
      {"UrlAlphabet", base64(key_bytes(0xFB, 0xFF)).replace(0, 1, "-"), {}, not_base64},
      {"ThirtyOneBytes", base64(std::string(31, 'k')), {}, not_32},
      {"ThirtyThreeBytes", base64(std::string(33, 'k')), {}, not_32},
      {"FirstFailureEndsTheParse", k1 + "," + base64(std::string(33, 'k')) + ",***", {}, not_32},
      {"NotOnTheCurve", base64(kNotOnCurve), {}, not_point},
      {"NonCanonicalY", base64(kNonCanonicalY), {}, not_point},
      {"NegativeZeroX", base64(kNegativeZeroX), {}, not_point},
  };
}

INSTANTIATE_TEST_SUITE_P(KeyTexts, KeyTextTest, ::testing::ValuesIn(key_text_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Every White_Space character is trimmed at either end.
TEST(KeyTextBlanks, EveryUnicodeBlankIsTrimmed) {
  // All of these lie below U+10000, so the encoder in the loop needs no four-byte form.
  const char32_t blanks[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const std::string key = test_public_key_base64("pack-test-1");
  for (const char32_t blank : blanks) {
    // Encodes the blank by hand: U+00A0 becomes C2 A0 and U+3000 becomes E3 80 80.
    std::string utf8;
    if (blank < 0x80) {
      utf8.push_back(static_cast<char>(blank));
    } else if (blank < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (blank >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (blank & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xE0 | (blank >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((blank >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (blank & 0x3F)));
    }
    const auto keys = parse_pack_keys(utf8 + key + utf8);
    // Ends the test at the first blank that is not trimmed, and its code point in hex tells which
    // one it was.
    ASSERT_TRUE(keys.has_value()) << "U+" << std::hex << static_cast<unsigned>(blank);
    EXPECT_EQ(keys->size(), 1u);
  }
  // Other characters are not blanks: a zero-width space stays and is not Base64, and neither
  // is an overlong encoding of a space.
  EXPECT_EQ(parse_pack_keys("\u200B" + key).error(), "a pack key is not base64");
  // Read loosely as a two-byte form, C0 A0 would give 0x20; the trimming must not accept that.
  EXPECT_EQ(parse_pack_keys("\xC0\xA0" + key).error(), "a pack key is not base64");
}

TEST(PackKeyId, IsTheStartOfTheKeysSha256InLowerCase) {
  const std::array<unsigned char, 32> zeros{};
  EXPECT_EQ(pack_key_id(zeros), "66687aadf862bd77");
  // The expected id comes from a test helper, so the parser has to hand on the key's bytes
  // unchanged for the two ids to agree.
  const auto keys = parse_pack_keys(test_public_key_base64("pack-test-1"));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(pack_key_id((*keys)[0].public_key), test_key_id("pack-test-1"));
}

TEST(PackKeyId, TheBuildsKeysParse) {
  // The emptiness check is needed as well, because an empty text parses without error and yields
  // no keys.
  const auto keys = parse_pack_keys(build::kPackKeys);
  ASSERT_TRUE(keys.has_value()) << keys.error();
  EXPECT_FALSE(keys->empty());
}

}  // namespace
}  // namespace quorin::games
