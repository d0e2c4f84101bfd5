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
  EXPECT_EQ(rejection_json(rejection).dump(),
            nlohmann::json({{"detail", c.detail}, {"kind", c.name}}).dump());
}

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

TEST(RejectionJson, KeepsDetailBeforeKind) {
  const Rejection rejection{RejectionKind::incompatible, "manifest format 2"};
  EXPECT_EQ(rejection_json(rejection).dump(),
            R"({"detail":"manifest format 2","kind":"incompatible"})");
}

}  // namespace
}  // namespace quorin::games
