/*
 * Tests what is made from a Rejection, namely the name of its kind, its sentence and its JSON, and
 * how excerpt shortens a long text. A table of kinds runs through one TEST_P body that checks all
 * three forms of the same Rejection. The excerpt cases are built from kMaxExcerptBytes instead of
 * fixed lengths, so they move along with that limit.
 */
#include "quorin/games/rejection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorin::games {
namespace {

struct KindCase {
  RejectionKind kind;
  std::string detail;
  std::string name;
  std::string sentence;
};

class RejectionKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(RejectionKindTest, NameSentenceAndJson) {
  const KindCase& c = GetParam();
  const Rejection rejection{c.kind, c.detail};
  EXPECT_EQ(rejection_kind_name(c.kind), c.name);
  EXPECT_EQ(rejection_sentence(rejection), c.sentence);
  // A list of pairs that each start with a string becomes a JSON object, and nlohmann::json sorts
  // its keys, so the order written here does not matter.
  EXPECT_EQ(rejection_json(rejection).dump(),
            nlohmann::json({{"detail", c.detail}, {"kind", c.name}}).dump());
}

// For unavailable the sentence is the detail alone, so that detail has to be a whole sentence with
// its own full stop. The other kinds here put a lead before the detail and a full stop after it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RejectionKindTest,
    ::testing::Values(KindCase{RejectionKind::signature, "manifest is not base64", "signature",
                               "The signature did not verify: manifest is not base64."},
                      KindCase{RejectionKind::incompatible, "manifest format 2", "incompatible",
                               "This pack does not fit this player: manifest format 2."},
                      KindCase{RejectionKind::corrupt, "not a Godot pack", "corrupt",
                               "The download is damaged: not a Godot pack."},
                      KindCase{RejectionKind::failed_to_start, "it never became ready",
                               "failed-to-start", "The pack did not start: it never became ready."},
                      KindCase{RejectionKind::unavailable, "The pack store is busy (held).",
                               "unavailable", "The pack store is busy (held)."},
                      // The detail is placed unchanged: no capital added, no full stop removed.
                      KindCase{RejectionKind::corrupt, "Odd detail.", "corrupt",
                               "The download is damaged: Odd detail.."}));

TEST(Excerpt, KeepsAShortTextAndCutsALongOneBeforeACharacterThatDoesNotFit) {
  const std::string ellipsis = "\u2026";
  const std::string e_acute = "\u00E9";    // two bytes
  const std::string emoji = "\U0001F600";  // four bytes
  // Bytes left for text once the ellipsis, three bytes in UTF-8, has its place within the limit.
  const std::size_t room = kMaxExcerptBytes - ellipsis.size();
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The ten trailing letters push the text over the limit so that a cut is needed. A two-byte
  // letter starting at room - 1 would end at room + 1, so it goes as a whole and the result is one
  // byte under the limit. The emoji starting at room - 4 ends exactly at room and stays. Bytes of
  // 0x80 look like the inside of a character with no beginning; the cut steps back three of them
  // and stops, instead of running to the start.
  const Case cases[] = {
      {"empty", "", ""},
      {"at the limit", std::string(kMaxExcerptBytes, 'x'), std::string(kMaxExcerptBytes, 'x')},
      {"one byte more", std::string(kMaxExcerptBytes + 1, 'x'), std::string(room, 'x') + ellipsis},
      {"control characters", std::string(kMaxExcerptBytes + 1, '\x01'),
       std::string(room, '\x01') + ellipsis},
      {"two-byte letter across the cut",
       std::string(room - 1, 'x') + e_acute + std::string(10, 'x'),
       std::string(room - 1, 'x') + ellipsis},
      {"four-byte character ending at the cut",
       std::string(room - 4, 'x') + emoji + std::string(10, 'x'),
       std::string(room - 4, 'x') + emoji + ellipsis},
      {"four-byte character across the cut",
       std::string(room - 1, 'x') + emoji + std::string(10, 'x'),
       std::string(room - 1, 'x') + ellipsis},
      {"not UTF-8", std::string(kMaxExcerptBytes + 1, '\x80'),
       std::string(room - 3, '\x80') + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cut = excerpt(c.text);
    EXPECT_EQ(cut, c.expected);
    EXPECT_LE(cut.size(), kMaxExcerptBytes);
  }
}

// The expected text is a literal here, because the table test builds its expectation with the same
// library and would not notice a change in the order of members.
TEST(RejectionJson, KeepsDetailBeforeKind) {
  const Rejection rejection{RejectionKind::incompatible, "manifest format 2"};
  EXPECT_EQ(rejection_json(rejection).dump(),
            R"({"detail":"manifest format 2","kind":"incompatible"})");
}

}  // namespace
}  // namespace quorin::games
