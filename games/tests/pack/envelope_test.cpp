/*
 * Drives pack envelopes through reading, signature verification and manifest parsing, and pins the
 * rejection that each kind of damage gives. Most cases start from one validly signed envelope,
 * spoil a single part and compare the result with a named rejection. The expected order in
 * verification is key id, manifest Base64, signature Base64 and length, signature match, and last
 * the manifest's JSON. The file cases go through a temporary folder and check size limits and JSON
 * shape without verifying a signature. The closing tests tie the text writers to the parsers and
 * to the bytes the helpers sign.
 */
#include "quorin/games/envelope.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/signed_pack.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

using testing::base64;
using testing::sign_manifest;
using testing::test_key_id;

// A text that does not parse marks the test as failed and yields an empty list, so the caller runs
// on. Callers that then take `keys.at(0)` end in an exception instead of reading past the end.
std::vector<TrustedKey> keys_of(const std::string& text) {
  auto keys = parse_pack_keys(text);
  if (!keys) ADD_FAILURE() << keys.error();
  return keys ? *keys : std::vector<TrustedKey>{};
}

// Both keys are trusted together, so a case can name one key and sign with the other.
// `sign_manifest` uses pack-test-1 unless told otherwise, and that key stands second here, so
// ordinary cases also show that the lookup goes beyond the first entry.
std::vector<TrustedKey> test_keys() {
  return keys_of(testing::test_public_key_base64("pack-test-2") + "," +
                 testing::test_public_key_base64("pack-test-1"));
}

// The version must stay 7: several cases search the text for `"version":7` and edit it at that
// place.
std::string valid_manifest_text() {
  return testing::manifest_json(testing::manifest_for(testing::make_godot_pack(), 7));
}

// Decodes a canonical Base64 text made by the helpers.
std::string decode(const std::string& text) {
  // The encoded length is more than enough room, as four characters give at most three bytes. An
  // 88-character signature text, for example, starts with an 88-byte buffer and is cut to 64
  // below.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                    text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  bytes.resize(length);
  return bytes;
}

// ---- verify_envelope: the order of its steps ----

struct VerifyCase {
  const char* name;
  // A function rather than a finished envelope, so that packing and signing happen when the test
  // body runs, not while the parameter list is built.
  std::function<Envelope()> envelope;
  Rejection expected;
};

const Rejection kUntrusted{RejectionKind::signature, "signed with a key this app does not trust"};
const Rejection kNotBase64{RejectionKind::signature, "manifest is not base64"};
const Rejection kMalformed{RejectionKind::signature, "signature is malformed"};
const Rejection kNoMatch{RejectionKind::signature, "manifest does not match its signature"};

// Repeated calls must give equal envelopes, because `ReadsOrRefuses` compares a file written from
// one call with the result of another. Ed25519 signing is deterministic, so the same manifest and
// key give the same signature.
Envelope signed_valid() {
  return sign_manifest(valid_manifest_text());
}

// The text is proper Base64, so the byte count alone is at fault. 65 bytes encode to 88
// characters, exactly as 64 do, and differ only in padding; a check of the text's length would
// miss that case. 63 bytes give 84 characters.
std::string signature_of_length(std::size_t length) {
  return base64(std::string(length, 's'));
}

class VerifyOrderTest : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyOrderTest, RefusesAtTheFirstFailingStep) {
  const VerifyCase& c = GetParam();
  const auto verified = verify_envelope(test_keys(), c.envelope());
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VerifyOrderTest,
    ::testing::Values(
        VerifyCase{"UnknownKeyBeforeAnythingElse",
                   [] {
                     // All three parts are wrong, yet the untrusted key is what gets reported: the
                     // key id is looked up before either Base64 text is decoded.
                     return Envelope{"*not base64*", "0123456789abcdef", "*nor this*"};
                   },
                   kUntrusted},
        VerifyCase{"KeyIdInUpperCase",
                   [] {
                     Envelope e = signed_valid();
                     // Key ids are compared exactly, with no folding of case. The case has an
                     // effect only while the id contains at least one letter.
                     for (char& ch : e.key) ch = static_cast<char>(std::toupper(ch));
                     return e;
                   },
                   kUntrusted},
        VerifyCase{"KeyIdWithATrailingBlank",
                   [] {
                     Envelope e = signed_valid();
                     e.key += " ";
                     return e;
                   },
                   kUntrusted},
        VerifyCase{"ManifestNotBase64",
                   [] {
                     Envelope e = signed_valid();
                     // Dropping one character leaves a length that is not a multiple of four. The
                     // signature is broken as well, so the expected answer also shows that the
                     // manifest is decoded first.
                     e.manifest.pop_back();
                     e.signature = "*";
                     return e;
                   },
                   kNotBase64},
        VerifyCase{"ManifestWithABlank",
                   [] {
                     Envelope e = signed_valid();
                     // Position 4 is the border between two Base64 groups, where a decoder that
                     // skips blanks would still recover the same bytes. The strict one refuses the
                     // text.
                     e.manifest.insert(4, " ");
                     return e;
                   },
                   kNotBase64},
        VerifyCase{"SignatureNotBase64",
                   [] {
                     Envelope e = signed_valid();
                     e.signature.back() = '!';
                     return e;
                   },
                   kMalformed},
        VerifyCase{"Signature63Bytes",
                   [] {
                     Envelope e = signed_valid();
                     e.signature = signature_of_length(63);
                     return e;
                   },
                   kMalformed},
        VerifyCase{"Signature65Bytes",
                   [] {
                     Envelope e = signed_valid();
                     e.signature = signature_of_length(65);
                     return e;
                   },
                   kMalformed},
        VerifyCase{"SignedByAnotherKey",
                   [] {
                     // Both keys are trusted and the signature is genuine for pack-test-2, but the
                     // envelope names pack-test-1. Verification must use the named key and not try
                     // the others.
                     Envelope e = sign_manifest(valid_manifest_text(), "pack-test-2");
                     e.key = test_key_id("pack-test-1");
                     return e;
                   },
                   kNoMatch},
        VerifyCase{"ManifestChangedAfterSigning",
                   [] {
                     Envelope e = signed_valid();
                     std::string bytes = decode(e.manifest);
                     // Blanks the opening quote of the member name, which leaves text that is no
                     // longer JSON. Were it parsed before the signature check, the result would be
                     // `incompatible` instead of a signature mismatch.
                     bytes[bytes.find("\"version\":7")] = ' ';
                     e.manifest = base64(bytes);
                     return e;
                   },
                   kNoMatch},
        // A manifest that does not verify is never parsed, however broken it is.
        VerifyCase{"UnverifiedGarbageIsNotParsed",
                   [] {
                     Envelope e = signed_valid();
                     e.manifest = base64("this is not JSON at all");
                     return e;
                   },
                   kNoMatch}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- strict Ed25519 ----

// Adds the group order L to the little-endian scalar in bytes [32, 64).
std::string add_group_order_to_s(std::string signature) {
  // B has order L, so [S + L]B equals [S]B and the changed signature still satisfies the
  // verification equation. Only the rule S < L tells the two apart; without it one message would
  // have several accepted signatures.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                           0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                           0,    0,    0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // The cast keeps a byte of 0x80 or more from being added as a negative number where `char` is
    // signed. The carry is 0 or 1: 0x20 + 0xed gives 0x10d, so 0x0d is stored and 1 is carried.
    const unsigned sum = static_cast<unsigned char>(signature[32 + i]) + kOrder[i] + carry;
    signature[32 + i] = static_cast<char>(sum & 0xFF);
    carry = sum >> 8;
  }
  // No carry is lost at the end. A genuine S is below L, so the sum is below 2L and fits in 32
  // bytes.
  return signature;
}

// The compressed form of the neutral point (0, 1): y = 1 in little-endian order, with the sign bit
// of x clear.
std::string identity_point() {
  std::string point(32, '\0');
  point[0] = 1;
  return point;
}

// The compressed form of (0, -1), which added to itself gives the neutral point. Its y is p - 1 =
// 2^255 - 20, so the lowest byte is 0xec, the highest 0x7f and those between 0xff.
std::string order_two_point() {
  std::string point(32, '\xff');
  point[0] = '\xec';
  point[31] = '\x7f';
  return point;
}

struct StrictCase {
  const char* name;
  // Gives the keys along with the envelope, because the small-order key cases must trust a key of
  // their own. There is no expected rejection here, as all cases end in the same mismatch.
  std::function<std::pair<std::vector<TrustedKey>, Envelope>()> make;
};

class StrictVerificationTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictVerificationTest, DoesNotMatch) {
  const auto [keys, envelope] = GetParam().make();
  const auto verified = verify_envelope(keys, envelope);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), kNoMatch);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, StrictVerificationTest,
    ::testing::Values(StrictCase{"SPlusGroupOrder",
                                 [] {
                                   Envelope e = signed_valid();
                                   e.signature = base64(add_group_order_to_s(decode(e.signature)));
                                   return std::pair{test_keys(), e};
                                 }},
                      StrictCase{"FlippedSignatureByte",
                                 [] {
                                   Envelope e = signed_valid();
                                   std::string signature = decode(e.signature);
                                   // Byte 10 lies in R, the first half of the signature; S stays
                                   // as signed.
                                   signature[10] = static_cast<char>(signature[10] ^ 0x01);
                                   e.signature = base64(signature);
                                   return std::pair{test_keys(), e};
                                 }},
                      // [0]B - [k]O = O = R: a lax verifier accepts this for every message.
                      StrictCase{"IdentityKeyWithIdentityRAndZeroS",
                                 [] {
                                   // The point decodes, so it is admitted as a trusted key, and
                                   // its id is taken from the parsed list. The envelope thus
                                   // passes the key lookup and the refusal has to come from the
                                   // signature check.
                                   const auto keys = keys_of(base64(identity_point()));
                                   Envelope e{base64(valid_manifest_text()), keys.at(0).key_id,
                                              base64(identity_point() + std::string(32, '\0'))};
                                   return std::pair{keys, e};
                                 }},
                      StrictCase{"IdentityRAndZeroS",
                                 [] {
                                   Envelope e = signed_valid();
                                   e.signature = base64(identity_point() + std::string(32, '\0'));
                                   return std::pair{test_keys(), e};
                                 }},
                      StrictCase{"SmallOrderR",
                                 [] {
                                   Envelope e = signed_valid();
                                   // R is replaced by the order-two point while S, the last 32
                                   // bytes, stays genuine.
                                   e.signature =
                                       base64(order_two_point() + decode(e.signature).substr(32));
                                   return std::pair{test_keys(), e};
                                 }},
                      StrictCase{"SmallOrderKeyWithItsOwnSignature",
                                 [] {
                                   const auto keys = keys_of(base64(order_two_point()));
                                   Envelope e = signed_valid();
                                   // Only the key id changes; the signature remains the one made
                                   // by `signed_valid`. The lookup finds the order-two key, and
                                   // the refusal comes from the signature step.
                                   e.key = keys.at(0).key_id;
                                   return std::pair{keys, e};
                                 }}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- the verified manifest ----

TEST(VerifyEnvelope, GivesTheSignedManifest) {
  const Manifest manifest = testing::manifest_for(testing::make_godot_pack(), 7);
  const auto verified =
      verify_envelope(test_keys(), sign_manifest(testing::manifest_json(manifest)));
  ASSERT_TRUE(verified.has_value()) << verified.error().detail;
  EXPECT_EQ(*verified, manifest);
}

TEST(VerifyEnvelope, AcceptsTheSecondKeyAndTheArrayForm) {
  // The members by position, in the order format, game, version, label, engine, contract, file,
  // size, sha256. The signature covers the manifest bytes as they stand, so this form verifies
  // without being rewritten as an object.
  const std::string array_form =
      R"([1,"room",3,"Label","4.7",1,"a.pck",20,")" + std::string(64, 'c') + "\"]";
  const auto verified = verify_envelope(test_keys(), sign_manifest(array_form, "pack-test-2"));
  ASSERT_TRUE(verified.has_value()) << verified.error().detail;
  EXPECT_EQ(verified->file, "a.pck");
  EXPECT_EQ(verified->version, 3u);
}

TEST(VerifyEnvelope, WithoutKeysEveryEnvelopeIsUntrusted) {
  // With an empty list no key id can match, so the answer is the same as for an unknown key and
  // not an error of its own.
  const auto verified = verify_envelope({}, signed_valid());
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), kUntrusted);
}

struct UnderstoodCase {
  const char* name;
  std::function<std::string()> manifest;  // signed as it stands
  // Left empty where the reader's wording is not pinned; the test then checks just the surrounding
  // text and that a line and a column are given.
  std::string inner;                      // the reader's message, before " at line "
};

class ManifestNotUnderstoodTest : public ::testing::TestWithParam<UnderstoodCase> {};

TEST_P(ManifestNotUnderstoodTest, IsIncompatibleWithTheReadersMessage) {
  const UnderstoodCase& c = GetParam();
  const auto verified = verify_envelope(test_keys(), sign_manifest(c.manifest()));
  ASSERT_FALSE(verified.has_value());
  // These manifests are properly signed, so the kind must be `incompatible`, not `signature`: the
  // signature held and the contents could not be read.
  EXPECT_EQ(verified.error().kind, RejectionKind::incompatible);
  const std::string& detail = verified.error().detail;
  EXPECT_TRUE(detail.starts_with("manifest not understood (" + c.inner)) << detail;
  EXPECT_NE(detail.find(" at line "), std::string::npos) << detail;
  EXPECT_NE(detail.find(" column "), std::string::npos) << detail;
  EXPECT_TRUE(detail.ends_with(")")) << detail;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Replaces the first occurrence only, and `from` must occur: otherwise `find` gives npos and
  // `replace` throws. Callers that pass "}" to add a member rely on a flat object whose first
  // closing brace is its last.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The reader's message quotes the member's name; of a long one the detail keeps only a part.
TEST(ManifestNotUnderstood, ALongUnknownMemberIsQuotedInPart) {
  const std::string name(40'000, 'n');
  const auto verified = verify_envelope(
      test_keys(), sign_manifest(replaced(valid_manifest_text(), "}", ",\"" + name + "\":1}")));
  ASSERT_FALSE(verified.has_value());
  // The excerpt fills `kMaxExcerptBytes` exactly: 15 bytes for "unknown field `", then the n's,
  // then 3 bytes for the ellipsis in UTF-8. The closing parenthesis comes after the excerpt, and
  // the line and column are cut off with the rest of the name.
  EXPECT_EQ(verified.error(),
            (Rejection{RejectionKind::incompatible,
                       "manifest not understood (unknown field `" +
                           std::string(kMaxExcerptBytes - 3 - 15, 'n') + "\u2026)"}));
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestNotUnderstoodTest,
    ::testing::Values(
        UnderstoodCase{"ExtraNotes",
                       [] { return replaced(valid_manifest_text(), "}", R"(,"notes":"x"})"); },
                       "unknown field `notes`, expected one of `format`, `game`, `version`, "
                       "`label`, `engine`, `contract`, `file`, `size`, `sha256` at line 1 "
                       "column "},
        UnderstoodCase{"WithoutSha256",
                       [] {
                         std::string text = valid_manifest_text();
                         // Cuts from the comma before `sha256` to the end of the text and closes
                         // the object again, which works because `sha256` is the last member.
                         return replaced(text, text.substr(text.find(",\"sha256\"")), "}");
                       },
                       "missing field `sha256` at line 1 column "},
        UnderstoodCase{
            "FormatOnePointZero",
            [] { return replaced(valid_manifest_text(), "\"format\":1", "\"format\":1.0"); }, ""},
        UnderstoodCase{"VersionRepeated",
                       [] {
                         // A repeated member is refused outright; neither the first nor the last
                         // value wins.
                         return replaced(valid_manifest_text(), "\"version\":7",
                                         "\"version\":7,\"version\":8");
                       },
                       "duplicate field `version` at line 1 column "},
        UnderstoodCase{"NotJson", [] { return std::string("not json"); }, ""},
        UnderstoodCase{"TextAfterTheObject", [] { return valid_manifest_text() + " x"; }, ""}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- read_envelope ----

struct ReadCase {
  const char* name;
  // An empty function means that no file is written, which differs from a function giving an empty
  // text: the first is reported as missing, the second as unreadable.
  std::function<std::string()> contents;  // none: no file at all
  std::optional<Rejection> expected;
  std::size_t limit = kMaxEnvelopeBytes;
};

const Rejection kMissing{RejectionKind::corrupt, "the manifest is missing"};
const Rejection kTooLarge{RejectionKind::corrupt, "the manifest is too large"};
const Rejection kUnreadable{RejectionKind::corrupt, "the manifest envelope is unreadable"};

std::string envelope_padded_to(std::size_t size) {
  std::string text = testing::envelope_json(signed_valid());
  // Blanks after the object are still valid JSON, so the size alone decides the result. `size`
  // must not be below the envelope's own length, or the text would be cut instead of padded.
  text.resize(size, ' ');
  return text;
}

class ReadEnvelopeTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadEnvelopeTest, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  testing::TempFolder folder;
  const auto path = folder / "envelope.json";
  if (c.contents) testing::write_file(path, c.contents());
  const auto envelope = read_envelope(path, c.limit);
  if (!c.expected) {
    ASSERT_TRUE(envelope.has_value()) << envelope.error().detail;
    EXPECT_EQ(*envelope, signed_valid());
    return;
  }
  ASSERT_FALSE(envelope.has_value());
  EXPECT_EQ(envelope.error(), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadEnvelopeTest,
    ::testing::Values(
        ReadCase{"NoFile", nullptr, kMissing},
        ReadCase{"Compact", [] { return testing::envelope_json(signed_valid()); }, std::nullopt},
        ReadCase{"ArrayForm",
                 [] {
                   const Envelope e = signed_valid();
                   // The three texts by position, followed by a line end, which counts as blank
                   // space and is accepted.
                   return "[\"" + e.manifest + "\",\"" + e.key + "\",\"" + e.signature + "\"]\r\n";
                 },
                 std::nullopt},
        ReadCase{"Exactly65536Bytes", [] { return envelope_padded_to(65'536); }, std::nullopt},
        ReadCase{"65537Bytes", [] { return envelope_padded_to(65'537); }, kTooLarge},
        ReadCase{"StoredExactly65565Bytes", [] { return envelope_padded_to(65'565); }, std::nullopt,
                 kMaxStoredEnvelopeBytes},
        ReadCase{"Stored65566Bytes", [] { return envelope_padded_to(65'566); }, kTooLarge,
                 kMaxStoredEnvelopeBytes},
        ReadCase{
            "FourthKey",
            [] { return replaced(testing::envelope_json(signed_valid()), "}", R"(,"x":"y"})"); },
            kUnreadable},
        ReadCase{"MissingKey",
                 [] {
                   const Envelope e = signed_valid();
                   return R"({"manifest":")" + e.manifest + R"(","key":")" + e.key + "\"}";
                 },
                 kUnreadable},
        ReadCase{"NotAText",
                 [] {
                   const Envelope e = signed_valid();
                   return R"({"manifest":")" + e.manifest + R"(","key":7,"signature":")" +
                          e.signature + "\"}";
                 },
                 kUnreadable},
        ReadCase{"TextAfterIt", [] { return testing::envelope_json(signed_valid()) + "\n{}"; },
                 kUnreadable},
        ReadCase{"Empty", [] { return std::string(); }, kUnreadable}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ReadEnvelope, AFolderInPlaceOfTheFileIsMissing) {
  testing::TempFolder folder;
  std::filesystem::create_directories(folder / "envelope.json");
  // A folder exists at the path, yet the answer is the same as for no file, not "unreadable".
  EXPECT_EQ(read_envelope(folder / "envelope.json", kMaxEnvelopeBytes).error(), kMissing);
}

// ---- writing ----

TEST(EnvelopeText, IsCompactInDeclaredOrderAndReadsBack) {
  const Envelope envelope{"bWFuaWZlc3Q=", "0011223344556677", "c2ln"};
  EXPECT_EQ(envelope_text(envelope),
            R"({"manifest":"bWFuaWZlc3Q=","key":"0011223344556677","signature":"c2ln"})");
  EXPECT_EQ(parse_envelope(envelope_text(envelope)).value(), envelope);
}

// The stored bound is the received one plus what the written frame adds to the shortest one.
TEST(EnvelopeText, PutsTheWrittenFrameAroundTheTextsAndTheArrayFrameIsTheShortest) {
  // The object frame is 39 bytes and the array frame 10, which gives the 29 bytes between the two
  // limits. Adding a member or renaming one changes that difference, and the sizes in the `Stored`
  // cases with it.
  EXPECT_EQ(envelope_text(Envelope{}), kEnvelopeTextFrame);
  const Envelope e = signed_valid();
  // The sum holds because no character of the three texts needs escaping in JSON; a Base64 slash
  // is written as it is.
  EXPECT_EQ(envelope_text(e).size(),
            kEnvelopeTextFrame.size() + e.manifest.size() + e.key.size() + e.signature.size());
  // Empty texts are accepted at this stage, since parsing checks the shape only and
  // `verify_envelope` judges the contents. Two texts are too few, so no shorter array can stand
  // for an envelope.
  EXPECT_EQ(parse_envelope(kEnvelopeArrayFrame).value(), Envelope{});
  EXPECT_FALSE(parse_envelope(R"(["",""])"));
}

TEST(ManifestText, IsWhatTheHelperSignsAndReadsBack) {
  const Manifest manifest = testing::manifest_for(testing::make_godot_pack(), 9);
  // Byte equality matters, not just equal fields: a signature covers the exact text, so a change
  // in spacing or member order would no longer match a signature made over the helper's form.
  EXPECT_EQ(manifest_text(manifest), testing::manifest_json(manifest));
  EXPECT_EQ(parse_manifest(manifest_text(manifest)).value(), manifest);
}

}  // namespace
}  // namespace quorin::games
