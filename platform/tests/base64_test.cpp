/*
 * Checks that base64 decoding accepts exactly the canonical text of some bytes and that encoding
 * produces that text. A few static assertions cover compile-time use, a table covers padding and
 * leftover bits, and further tests put foreign bytes in place of digits, ask for fixed sizes and
 * round-trip growing inputs. Both decoders are held to the same rules: decode_base64, which
 * returns a string of whatever length results, and decode_base64_bytes, which also requires the
 * exact size.
 */
#include "quorin/platform/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorin::platform {
namespace {

// Every digit once, in value order: 48 bytes without padding.
const std::string kAllDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The build's updater key is checked while compiling: decoding and encoding work there too.
static_assert(decode_base64_bytes<2>("QUE=") == std::array<unsigned char, 2>{'A', 'A'});
// F is 5 (000101), and its low two bits belong to no byte. They must be zero, as in E (000100).
static_assert(!decode_base64_bytes<2>("QUF="));
// The text is canonical but holds two bytes, not three.
static_assert(!decode_base64_bytes<3>("QUE="));
static_assert(decode_base64("Zm9vYmE=") == std::string("fooba"));
static_assert(encode_base64("fooba") == "Zm9vYmE=");

struct TextCase {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;  // none: refused
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// contents.
void PrintTo(const TextCase& text_case, std::ostream* out) {
  *out << text_case.name;
}

class DecodeBase64Test : public ::testing::TestWithParam<TextCase> {};

// A text that decodes is the one encoding of its bytes.
TEST_P(DecodeBase64Test, DecodesOnlyCanonicalText) {
  const TextCase& c = GetParam();
  // Both sides are optionals, so a refusal has to match a case without bytes.
  EXPECT_EQ(decode_base64(c.text), c.bytes);
  if (c.bytes) {
    EXPECT_EQ(encode_base64(*c.bytes), c.text);
  }
}

// HighBytes uses both punctuation digits: '/', '+' and '8' are 63, 62 and 60, or 111111 111110
// 111100, which gives FF EF and two zero bits left over. In QR== the R is 17 (010001), whose low
// four bits are left over and not zero, so it is refused.
INSTANTIATE_TEST_SUITE_P(Texts, DecodeBase64Test,
                         ::testing::ValuesIn(std::vector<TextCase>{
                             {"Empty", "", std::string()},
                             {"OneByte", "QQ==", std::string("A")},
                             {"TwoBytes", "QUE=", std::string("AA")},
                             {"ThreeBytes", "QUFB", std::string("AAA")},
                             {"HighBytes", "/+8=", std::string("\xFF\xEF")},
                             {"NulBytes", "AAAA", std::string(3, '\0')},
                             {"RfcF", "Zg==", std::string("f")},
                             {"RfcFo", "Zm8=", std::string("fo")},
                             {"RfcFoo", "Zm9v", std::string("foo")},
                             {"RfcFoob", "Zm9vYg==", std::string("foob")},
                             {"RfcFooba", "Zm9vYmE=", std::string("fooba")},
                             {"RfcFoobar", "Zm9vYmFy", std::string("foobar")},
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
  // An int counter can pass 0xFF and end the loop; an unsigned char would wrap to 0.
  for (int b = 0x80; b <= 0xFF; ++b) bytes.push_back(static_cast<char>(b));
  for (char c : {'\0', ' ', '\t', '\n', '\r', '\f', '\v', '-', '_', '.', ',', '*', '\\', '='}) {
    bytes.push_back(c);
  }
  return bytes;
}

TEST(DecodeBase64, EveryByteOutsideTheAlphabetIsRefusedInPlaceOfADigit) {
  // 64 digits of 6 bits make 384 bits, or 48 bytes. value() throws if the text is refused, which
  // fails the test.
  const std::string all_digits_bytes = decode_base64(kAllDigits).value();
  ASSERT_EQ(all_digits_bytes.size(), 48u);
  EXPECT_EQ(encode_base64(all_digits_bytes), kAllDigits);
  // The first digit, one inside the text and the last. At the last place '=' is correct padding by
  // position, but the '+' before it is 62 (111110) and leaves the bits 10 over, so that text is
  // refused as well.
  for (const std::size_t at : {std::size_t{0}, std::size_t{30}, kAllDigits.size() - 1}) {
    for (const char bad : non_digits()) {
      std::string text = kAllDigits;
      text[at] = bad;
      // The mask undoes sign extension, so the byte 0x80 is printed as 80 and not as ffffff80.
      EXPECT_FALSE(decode_base64(text))
          << "byte 0x" << std::hex << (static_cast<unsigned>(bad) & 0xFF) << " at " << std::dec
          << at;
      EXPECT_FALSE(decode_base64_bytes<48>(text));
    }
  }
}

TEST(DecodeBase64Bytes, GivesExactlyTheBytesAskedFor) {
  // The first group, ABCD, is 0, 1, 2, 3, or 000000 000001 000010 000011, which regroups to 00 10
  // 83.
  EXPECT_EQ(decode_base64_bytes<48>(kAllDigits),
            std::optional(std::to_array<unsigned char>(
                {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f,
                 0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f,
                 0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf,
                 0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf})));
  // One byte less or more than the text holds is refused, not cut or filled up.
  EXPECT_FALSE(decode_base64_bytes<47>(kAllDigits));
  EXPECT_FALSE(decode_base64_bytes<49>(kAllDigits));
  EXPECT_FALSE(decode_base64_bytes<1>("QQ"));
  EXPECT_FALSE(decode_base64_bytes<1>("QR=="));
  // Empty text is a valid encoding of zero bytes, so the result holds an empty array.
  EXPECT_EQ(decode_base64_bytes<0>(""), std::optional(std::array<unsigned char, 0>{}));
}

// Every length of a group and its neighbours, and every byte value, read back as written.
TEST(EncodeBase64, EveryLengthAndByteReadsBackAsWritten) {
  std::string bytes;
  for (int length = 0; length <= 256 + 3; ++length) {
    const std::string text = encode_base64(bytes);
    // Four digits for each group of three bytes begun: 1 and 3 bytes give 4, 4 bytes give 8.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(decode_base64(text), bytes) << length << " bytes";
    // Appends 255, 254 and so on down to 0, then starts again at 255, so texts from 256 bytes on
    // contain every byte value.
    bytes.push_back(static_cast<char>(255 - length % 256));
  }
}

}  // namespace
}  // namespace quorin::platform
