/*
 * Checks both directions of the status format: parse_status turns text into a Status or nothing,
 * and status_json turns a Status into JSON. The parsing cases are mostly one valid text, kBase,
 * wrapped by status_text and then changed in one place, so a refusal can be put down to that
 * change. read_status is tested on top of this for a file that is missing and then present.
 */
#include "quorin/games/player_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

// A status.json with every member, `extra` spliced in before the closing brace.
std::string status_text(const std::string& members, const std::string& extra = "") {
  // `extra` has to bring its own leading comma, as in `, "fps": 60`, because the members end
  // without one.
  return "{" + members + extra + "}";
}

// Has no braces, so that status_text can add to it. The position mixes a fraction, a negative
// integer and an exponent, and 1e2 must read as 100.0.
const std::string kBase =
    R"("contract": 1, "state": "exited", "pack": {"version": 3, "label": "Room"},)"
    R"( "engine": "4.7", "display": "x11", "renderer": "vulkan", "adapter": "gpu",)"
    R"( "position": [0.5, -2, 1e2], "frames": 120, "saved": true, "saveError": null)";

TEST(ParseStatus, ReadsEveryMember) {
  const std::optional<Status> status = parse_status(status_text(kBase));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (Status{1,
                             "exited",
                             PackStatus{3, "Room"},
                             "4.7",
                             "x11",
                             "vulkan",
                             "gpu",
                             {0.5, -2.0, 100.0},
                             120,
                             true,
                             std::nullopt}));
}

TEST(ParseStatus, RefusesWhatTheRulesRefuse) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // Also the source of the "no state" case below. The first 14 characters are `{"contract": 1` and
  // the state member fills the next 18, so joining the text before 14 and from 32 on removes just
  // that member.
  const std::string without_adapter =
      R"({"contract": 1, "state": "ready", "pack": {"version": 3, "label": "Room"},)"
      R"( "engine": "e", "display": "d", "renderer": "r", "position": [0, 0, 0], "frames": 0})";
  // A replacement changes the first match only, so "1," hits the contract number. 4294967296 is
  // 2^32, one more than 32 unsigned bits hold. Replacing three characters of "0.5," keeps the
  // comma. The array form gives the eleven values in the order of the Status fields, with the pack
  // as an inner array.
  const Case cases[] = {
      {"an extra key", status_text(kBase, R"(, "fps": 60)"), true},
      {"no adapter, saved or saveError", without_adapter, true},
      {"trailing blanks", status_text(kBase) + " \r\n\t", true},
      {"saved null", status_text(kBase, "").replace(status_text(kBase).find("true"), 4, "null"),
       true},
      {"the array form",
       R"([1, "exited", [3, "Room"], "e", "d", "r", "", [1, 2, 3], 5, false, "x"])", true},
      {"cut off", status_text(kBase).substr(0, 60), false},
      {"two position elements",
       status_text(kBase).replace(status_text(kBase).find("[0.5, -2, 1e2]"), 14, "[0.5, -2]"),
       false},
      {"negative frames", status_text(kBase).replace(status_text(kBase).find("120"), 3, "-1"),
       false},
      {"contract above 32 bits",
       status_text(kBase).replace(status_text(kBase).find("1,"), 1, "4294967296"), false},
      {"trailing text", status_text(kBase) + "x", false},
      {"a byte-order mark", "\xEF\xBB\xBF" + status_text(kBase), false},
      {"a key twice", status_text(kBase, R"(, "frames": 1)"), false},
      {"null adapter", status_text(kBase).replace(status_text(kBase).find("\"gpu\""), 5, "null"),
       false},
      {"null frames", status_text(kBase).replace(status_text(kBase).find("120"), 3, "null"), false},
      {"no state", without_adapter.substr(0, 14) + without_adapter.substr(32), false},
      {"a string position element",
       status_text(kBase).replace(status_text(kBase).find("0.5,"), 3, "\"3\""), false},
      {"not an object", "[]", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_status(c.text).has_value(), c.reads) << c.name;
}

TEST(ReadStatus, AMissingFileReadsAsNone) {
  testing::TempFolder folder;
  // The same path is read before and after the file is written, so only the file's presence can
  // explain the change.
  EXPECT_EQ(read_status(folder / "status.json"), std::nullopt);
  testing::write_file(folder / "status.json", status_text(kBase));
  EXPECT_TRUE(read_status(folder / "status.json"));
}

TEST(StatusJson, HasTheElevenKeysInOrderAndNullForWhatIsNone) {
  Status status{1,
                "ready",
                PackStatus{9, "Nine"},
                "e",
                "d",
                "r",
                "",
                {1.5, std::numeric_limits<double>::infinity(), std::nan("")},
                7,
                std::nullopt,
                std::nullopt};
  // nlohmann::json keeps object keys sorted, so the dump is alphabetical whatever order the
  // members were set in.
  const nlohmann::json value = status_json(status);
  EXPECT_EQ(value.dump(),
            R"({"adapter":"","contract":1,"display":"d","engine":"e","frames":7,)"
            R"("pack":{"label":"Nine","version":9},"position":[1.5,null,null],"renderer":"r",)"
            R"("saveError":null,"saved":null,"state":"ready"})");
  // The dump alone would not prove this, because the library prints a stored infinity or NaN as
  // null too. The value itself must already be null.
  EXPECT_TRUE(value["position"][1].is_null());
}

}  // namespace
}  // namespace quorin::games
