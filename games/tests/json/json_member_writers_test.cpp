/*
 * Checks the helpers that add one member at a time to a JSON value under construction. The tests
 * call them in a chosen order, then write the value as compact text or compare it whole. A call's
 * result tests true on success, and on failure it carries a message that names the member.
 */
#include "quorin/games/json_member_writers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quorin/games/json_writer.h"

namespace quorin::games {
namespace {

TEST(JsonMemberWritersTest, MembersComeOutSortedWhateverTheCallOrder) {
  // This starts as null, not as an object; the first member added turns it into one.
  nlohmann::json outcome;
  const std::string message = "Installed version 3.";
  ASSERT_TRUE(serialize_field_str(outcome, "outcome", "installed"));
  ASSERT_TRUE(serialize_field_u64(outcome, "version", 3));
  ASSERT_TRUE(serialize_field_opt_u64(outcome, "previous", std::nullopt));
  // 2^64 - 1 is the largest u64 and must come out digit for digit, not rounded through a double.
  ASSERT_TRUE(serialize_field_opt_u64(outcome, "current", std::uint64_t{18446744073709551615u}));
  ASSERT_TRUE(serialize_field_string(outcome, "message", message));
  EXPECT_EQ(write_json_compact(outcome),
            R"({"current":18446744073709551615,"message":"Installed version 3.",)"
            R"("outcome":"installed","previous":null,"version":3})");
}

TEST(JsonMemberWritersTest, AMemberOfTheSameNameIsReplaced) {
  nlohmann::json object = nlohmann::json::object();
  ASSERT_TRUE(serialize_field_string(object, "state", "pending"));
  ASSERT_TRUE(serialize_field_u64(object, "state", 2));
  ASSERT_TRUE(serialize_field_opt_u64(object, "state", std::nullopt));
  ASSERT_TRUE(serialize_field_str(object, "state", "ended"));
  EXPECT_EQ(write_json_compact(object), R"({"state":"ended"})");
}

TEST(JsonMemberWritersTest, FailOnlyWhenTheTargetIsNotAnObject) {
  nlohmann::json list = nlohmann::json::array();
  auto added = serialize_field_u64(list, "version", 1);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(),
            "cannot add the member `version`: the value under construction is not a JSON object");
  // A refused call must leave its target as it was, here still an empty array.
  EXPECT_EQ(list, nlohmann::json::array());
}

}  // namespace
}  // namespace quorin::games
