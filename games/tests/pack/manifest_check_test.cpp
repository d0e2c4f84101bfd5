/*
 * Spoils one fitting manifest per case with a small edit and compares the answer of check_manifest
 * with an expected detail text. Each case runs through the same TEST_P body, which builds a fresh
 * manifest first, so an edit cannot leak into the next case. An empty expected detail means that
 * the manifest has to pass; any other text has to come back word for word in a Rejection of kind
 * incompatible. Cases with two wrong fields fix the order of the checks, and many of the others
 * sit on either side of a limit.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quorin/games/manifest.h"

namespace quorin::games {
namespace {

Manifest fitting_manifest() {
  // Each value has to pass on its own: a field that stopped fitting would break the cases that
  // expect success and could hide the failure another case aims at. The digest is 64 lower-case
  // hex digits and belongs to no real file.
  return Manifest{1, "room", 3, "Room", "4.7", 1, "room.pck", 4096, std::string(64, 'a')};
}

// Tells a limit counted in characters from one counted in bytes: 80 of these letters take 160
// bytes and still have to fit as a label.
std::string two_byte_letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\u00E9";  // é, two bytes
  return text;
}

struct ManifestCase {
  const char* name;
  std::function<void(Manifest&)> edit;
  std::string detail;  // empty: the manifest fits
};

class CheckManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(CheckManifestTest, FitsOrGivesTheFirstFailure) {
  const ManifestCase& c = GetParam();
  Manifest manifest = fitting_manifest();
  c.edit(manifest);
  // The expected texts quote the profile's side too, engine 4.7 and contract 1, so a change to
  // this profile changes them as well.
  const auto checked = check_manifest(manifest, room_player_profile());
  if (c.detail.empty()) {
    // The message after << is evaluated only when the expectation fails, so error() is not read on
    // a manifest that fits.
    EXPECT_TRUE(checked.has_value()) << checked.error().detail;
    return;
  }
  // ASSERT, not EXPECT: the next line reads error(), which needs a failed check.
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), (Rejection{RejectionKind::incompatible, c.detail}));
}

// One text covers two fields, so the message cannot say which was refused; each case that expects
// it therefore edits a single field.
const std::string kRange = "version or label out of range";
const std::string kFile = "file name or size out of range";
const std::string kDigest = "digest is not SHA-256";

// The last lambda turns each name into part of the test's name, so names must be unique and made
// of letters, digits or underscores. Limits come in pairs: a file name of 60 + 4 = 64 bytes fits
// and one of 61 + 4 = 65 does not. The long game and engine texts keep kMaxExcerptBytes - 3 bytes
// because the ellipsis takes three bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckManifestTest,
    ::testing::Values(
        ManifestCase{"Fits", [](Manifest&) {}, ""},
        ManifestCase{"Format2BeforeTheGame",
                     [](Manifest& m) {
                       // Both fields are wrong but the text names the format alone, so the format
                       // has to be checked before the game.
                       m.format = 2;
                       m.game = "other";
                     },
                     "manifest format 2"},
        ManifestCase{"OtherGameAndEngineReportsTheGame",
                     [](Manifest& m) {
                       // Again two wrong fields: the game is reported and engine 3.5 is not, which
                       // puts the game check ahead of the engine check.
                       m.game = "other";
                       m.engine = "3.5";
                     },
                     "it is for the game other"},
        ManifestCase{"GameComparedExactly", [](Manifest& m) { m.game = "Room"; },
                     "it is for the game Room"},
        ManifestCase{"OtherEngine", [](Manifest& m) { m.engine = "4.70"; },
                     "made for engine 4.70, this player runs 4.7"},
        // A signed manifest's own strings enter the detail only in part.
        ManifestCase{"LongGame", [](Manifest& m) { m.game = std::string(40'000, 'g'); },
                     "it is for the game " + std::string(kMaxExcerptBytes - 3, 'g') + "\u2026"},
        ManifestCase{"LongEngine", [](Manifest& m) { m.engine = std::string(40'000, '4'); },
                     "made for engine " + std::string(kMaxExcerptBytes - 3, '4') +
                         "\u2026, this player runs 4.7"},
        ManifestCase{"OtherContract", [](Manifest& m) { m.contract = 2; },
                     "launch contract 2, this player speaks 1"},
        ManifestCase{"VersionZero", [](Manifest& m) { m.version = 0; }, kRange},
        ManifestCase{"EmptyLabel", [](Manifest& m) { m.label.clear(); }, ""},
        ManifestCase{"Label80TwoByteLetters", [](Manifest& m) { m.label = two_byte_letters(80); },
                     ""},
        ManifestCase{"Label81TwoByteLetters", [](Manifest& m) { m.label = two_byte_letters(81); },
                     kRange},
        ManifestCase{"Label81Ascii", [](Manifest& m) { m.label = std::string(81, 'x'); }, kRange},
        ManifestCase{"ShortestName", [](Manifest& m) { m.file = "a.pck"; }, ""},
        ManifestCase{"Name64Bytes", [](Manifest& m) { m.file = std::string(60, 'n') + ".pck"; },
                     ""},
        ManifestCase{"Name65Bytes", [](Manifest& m) { m.file = std::string(61, 'n') + ".pck"; },
                     kFile},
        ManifestCase{"NameAllowedBytes", [](Manifest& m) { m.file = "Az09._-x.pck"; }, ""},
        ManifestCase{"LeadingDotOnly", [](Manifest& m) { m.file = ".pck"; }, kFile},
        ManifestCase{"UpperCaseExtension", [](Manifest& m) { m.file = "pack.PCK"; }, kFile},
        ManifestCase{"BlankInName", [](Manifest& m) { m.file = "my pack.pck"; }, kFile},
        ManifestCase{"SlashInName", [](Manifest& m) { m.file = "a/b.pck"; }, kFile},
        ManifestCase{"BackslashInName", [](Manifest& m) { m.file = "a\\b.pck"; }, kFile},
        ManifestCase{"SizeZero", [](Manifest& m) { m.size = 0; }, kFile},
        ManifestCase{"SizeOne", [](Manifest& m) { m.size = 1; }, ""},
        ManifestCase{"Size512MiB", [](Manifest& m) { m.size = 536'870'912; }, ""},
        ManifestCase{"SizeOver512MiB", [](Manifest& m) { m.size = 536'870'913; }, kFile},
        ManifestCase{"DigestUpperCase", [](Manifest& m) { m.sha256 = std::string(64, 'A'); },
                     kDigest},
        ManifestCase{"Digest63", [](Manifest& m) { m.sha256 = std::string(63, 'a'); }, kDigest},
        ManifestCase{"Digest65", [](Manifest& m) { m.sha256 = std::string(65, 'a'); }, kDigest},
        ManifestCase{"DigestNotHex", [](Manifest& m) { m.sha256 = std::string(64, 'g'); },
                     kDigest}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

}  // namespace
}  // namespace quorin::games
