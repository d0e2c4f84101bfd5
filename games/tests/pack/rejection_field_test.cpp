/*
 * Writes a Rejection as a nested object into a JSON value and compares the exact compact text, so
 * the order of the members counts as well as their content.
 */
#include "quorin/games/rejection_field.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "quorin/games/json_member_writers.h"
#include "quorin/games/json_writer.h"
#include "quorin/games/rejection.h"

namespace quorin::games {
namespace {

TEST(RejectionFieldTest, NestsTheRejectionSortedDetailBeforeKind) {
  // A new json is null; the first field written has to turn it into an object.
  nlohmann::json outcome;
  ASSERT_TRUE(serialize_field_str(outcome, "outcome", "rejected"));
  ASSERT_TRUE(serialize_field_rejection(
      outcome, "rejection", Rejection{RejectionKind::incompatible, "manifest format 2"}));
  EXPECT_EQ(
      write_json_compact(outcome),
      R"({"outcome":"rejected","rejection":{"detail":"manifest format 2","kind":"incompatible"}})");
}

TEST(RejectionFieldTest, ReplacesAMemberOfTheSameName) {
  nlohmann::json outcome;
  // The member starts as a string, so the first rejection replaces a value of another type and the
  // second replaces an object. Nothing of the earlier kind or detail may remain.
  ASSERT_TRUE(serialize_field_str(outcome, "rejection", "none"));
  ASSERT_TRUE(serialize_field_rejection(outcome, "rejection",
                                        Rejection{RejectionKind::failed_to_start, "it crashed"}));
  ASSERT_TRUE(serialize_field_rejection(
      outcome, "rejection", Rejection{RejectionKind::unavailable, "The pack store is busy (x)."}));
  EXPECT_EQ(write_json_compact(outcome),
            R"({"rejection":{"detail":"The pack store is busy (x).","kind":"unavailable"}})");
}

TEST(RejectionFieldTest, FailsOnlyOnAValueThatIsNotAnObject) {
  // A JSON string cannot hold members, so the call has to answer false and leave the value
  // unchanged.
  nlohmann::json text = "outcome";
  EXPECT_FALSE(serialize_field_rejection(
      text, "rejection", Rejection{RejectionKind::corrupt, "the pack file is missing"}));
  EXPECT_EQ(text, "outcome");
}

}  // namespace
}  // namespace quorin::games
