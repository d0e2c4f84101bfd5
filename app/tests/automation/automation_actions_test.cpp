// Every action of the game library through the real application in automation mode, against
// the fixture server and the stand-in player: exit codes and report bytes.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "automation_session.h"
#include "quorin/games/json_writer.h"

namespace quorin::app::automation_testing {
namespace {

// What a case does through the application before the action under test.
enum class Before { sign_in, publish_1, publish_2, update };

// A row of the table: the steps that prepare the state, one action, then the expected exit code
// and a check of the parsed report.
struct ActionCase {
  const char* name;
  std::vector<Before> before;
  // An empty list makes the sign-in itself the action under test.
  std::vector<std::string> arguments;  // after --fixture; the report path is added
  int exit_code;
  std::function<void(const nlohmann::json& report)> expect;
  bool shipped_pack = true;  // the build stages one beside the application
};

// Compares the whole report, so an error report must hold these two keys and nothing else.
void expect_error(const nlohmann::json& report, const std::string& error) {
  EXPECT_EQ(report, (nlohmann::json{{"error", error}, {"ok", false}}));
}

// The names become gtest test names, so they must be unique and hold only letters, digits and
// underscores. The shipped pack has version 1 and the label "Shipped room", while published packs
// are labelled "Room", which tells the two apart even when both have version 1.
const ActionCase kActionCases[] = {
    {"status_signed_out",
     {},
     {"--automation", "status"},
     0,
     [](const nlohmann::json& report) {
       const auto& result = report["result"];
       EXPECT_EQ(result["account"]["signed_in"], false);
       EXPECT_EQ(result["fixture"], true);
       EXPECT_EQ(result["downloads"], true);
       EXPECT_EQ(result["current"],
                 (nlohmann::json{{"label", "Shipped room"}, {"ok", true}, {"version", 1}}));
       EXPECT_TRUE(result["previous"].is_null());
       EXPECT_TRUE(result["save"].is_null());
     }},
    {"status_without_a_shipped_pack",
     {},
     {"--automation", "status"},
     0,
     [](const nlohmann::json& report) {
       EXPECT_TRUE(report["result"]["current"].is_null());
       EXPECT_EQ(report["result"]["history"], nlohmann::json::array());
     },
     false},
    {"sign_in_approved",
     {},
     {},
     0,
     [](const nlohmann::json& report) {
       EXPECT_EQ(report["result"]["poll"]["state"], "signed-in");
       EXPECT_EQ(report["result"]["status"]["account"]["id"], "account-7");
       EXPECT_EQ(report["result"]["status"]["account"]["signed_in"], true);
     }},
    {"update_with_nothing_published",
     {Before::sign_in},
     {"--automation", "update"},
     0,
     [](const nlohmann::json& report) {
       // A rejected update is an outcome, not an error: the action did its work, so the exit code
       // is 0 and ok is true.
       EXPECT_EQ(report["result"]["outcome"], "rejected");
       EXPECT_EQ(report["result"]["reason"]["kind"], "unavailable");
       EXPECT_TRUE(report["result"]["version"].is_null());
     }},
    {"update_installs_the_published_pack",
     {Before::sign_in, Before::publish_1},
     {"--automation", "update"},
     0,
     [](const nlohmann::json& report) {
       // There is no previous version because this row runs without the shipped pack. With it, a
       // published version 1 would count as nothing newer.
       EXPECT_EQ(report["result"], (nlohmann::json{{"label", "Room"},
                                                   {"outcome", "installed"},
                                                   {"previous", nullptr},
                                                   {"version", 1}}));
     },
     false},
    {"update_keeps_the_shipped_pack_as_the_previous_version",
     {Before::sign_in, Before::publish_2},
     {"--automation", "update"},
     0,
     [](const nlohmann::json& report) {
       EXPECT_EQ(
           report["result"],
           (nlohmann::json{
               {"label", "Room"}, {"outcome", "installed"}, {"previous", 1}, {"version", 2}}));
     }},
    {"update_with_the_shipped_version_published_is_nothing_newer",
     {Before::sign_in, Before::publish_1},
     {"--automation", "update"},
     0,
     [](const nlohmann::json& report) {
       // Published 1 against shipped 1: an equal version is not newer, so the pack labelled "Room"
       // is not installed.
       EXPECT_EQ(report["result"], (nlohmann::json{{"current", 1}, {"outcome", "nothing-newer"}}));
     }},
    {"update_keeps_the_previous_version",
     {Before::sign_in, Before::publish_1, Before::update, Before::publish_2},
     {"--automation", "update"},
     0,
     [](const nlohmann::json& report) {
       // The first update in this row installs nothing, since published 1 equals shipped 1, yet it
       // still exits with 0. The update under test then puts 2 in place, and the previous 1 is the
       // shipped pack.
       EXPECT_EQ(report["result"]["outcome"], "installed");
       EXPECT_EQ(report["result"]["version"], 2);
       EXPECT_EQ(report["result"]["previous"], 1);
     }},
    {"update_signed_out_is_a_rejected_outcome",
     {Before::publish_1},
     {"--automation", "update"},
     0,
     [](const nlohmann::json& report) { EXPECT_EQ(report["result"]["outcome"], "rejected"); }},
    {"status_after_update",
     {Before::sign_in, Before::publish_2, Before::update},
     {"--automation", "status"},
     0,
     [](const nlohmann::json& report) {
       const auto& result = report["result"];
       EXPECT_EQ(result["current"],
                 (nlohmann::json{{"label", "Room"}, {"ok", true}, {"version", 2}}));
       EXPECT_EQ(result["previous"],
                 (nlohmann::json{{"label", "Shipped room"}, {"ok", true}, {"version", 1}}));
       // The history runs from newest to oldest: entry 0 is the installed version 2, entry 1 the
       // shipped pack that was there before it.
       EXPECT_EQ(result["history"][0]["outcome"], "installed");
       EXPECT_EQ(result["history"][1]["detail"], "Shipped room (shipped with the app)");
       EXPECT_EQ(result["account"]["id"], "account-7");
     }},
    {"check_starts_the_current_pack",
     {Before::sign_in, Before::publish_1, Before::update},
     {"--automation", "check"},
     0,
     [](const nlohmann::json& report) {
       // The earlier update finds nothing newer, so the pack started here is the shipped version
       // 1.
       EXPECT_EQ(report["result"]["state"], "exited");
       EXPECT_EQ(report["result"]["pack"]["version"], 1);
     }},
    {"check_without_a_pack",
     {},
     {"--automation", "check"},
     1,
     [](const nlohmann::json& report) { expect_error(report, "No pack is installed yet."); },
     false},
    {"play_with_the_stand_in",
     {Before::sign_in, Before::publish_1, Before::update},
     {"--automation", "play"},
     0,
     [](const nlohmann::json& report) {
       const auto& result = report["result"];
       // No --account is given, so the id from the sign-in is used.
       EXPECT_EQ(result["account"], "account-7");
       EXPECT_EQ(result["exit"], 0);
       EXPECT_EQ(result["status"]["state"], "exited");
       EXPECT_EQ(result["status"]["saved"], true);
       // The two positions are compared with each other, not with a literal, so the check holds
       // wherever the player ends.
       EXPECT_EQ(result["save"]["position"], result["status"]["position"]);
     }},
    {"play_for_a_given_account",
     {Before::sign_in, Before::publish_1, Before::update},
     {"--automation", "play", "--account", "account-9"},
     0,
     [](const nlohmann::json& report) { EXPECT_EQ(report["result"]["account"], "account-9"); }},
    {"play_without_a_pack",
     {Before::sign_in},
     {"--automation", "play"},
     1,
     [](const nlohmann::json& report) { expect_error(report, "No pack is installed yet."); },
     false},
    {"use_previous_without_one",
     {},
     {"--automation", "use-previous"},
     1,
     [](const nlohmann::json& report) {
       // The shipped pack is there, but it is the sole version, so nothing lies behind it.
       expect_error(report, "There is no previous version to return to.");
     }},
    {"use_previous_returns_to_it",
     {Before::sign_in, Before::publish_1, Before::update, Before::publish_2, Before::update},
     {"--automation", "use-previous"},
     0,
     [](const nlohmann::json& report) {
       // Going back swaps the two: before it the current version is 2 and the previous 1, after it
       // the other way round, so version 2 is still at hand.
       EXPECT_EQ(report["result"]["current"]["version"], 1);
       EXPECT_EQ(report["result"]["previous"]["version"], 2);
     }},
    {"renew_sign_in",
     {Before::sign_in},
     {"--automation", "renew-sign-in"},
     0,
     [](const nlohmann::json& report) {
       EXPECT_EQ(report["result"]["account"]["signed_in"], true);
     }},
    {"refresh_sign_in",
     {Before::sign_in},
     {"--automation", "refresh-sign-in"},
     0,
     [](const nlohmann::json& report) {
       EXPECT_EQ(report["result"]["poll"]["state"], "signed-in");
     }},
    {"sign_out",
     {Before::sign_in},
     {"--automation", "sign-out"},
     0,
     [](const nlohmann::json& report) {
       EXPECT_EQ(report["result"]["account"]["signed_in"], false);
     }},
    {"action_in_other_case",
     {},
     {"--automation", "About"},
     1,
     [](const nlohmann::json& report) { expect_error(report, "Unknown action \"About\"."); }},
    {"action_with_a_trailing_blank",
     {},
     {"--automation", "about "},
     1,
     [](const nlohmann::json& report) { expect_error(report, "Unknown action \"about \"."); }},
    {"swallowed_option_as_action",
     {},
     {"--automation", "--games"},
     1,
     [](const nlohmann::json& report) { expect_error(report, "Unknown action \"--games\"."); }},
};

// gtest finds this function by argument-dependent lookup, so it must stay in the namespace of
// ActionCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ActionCase& c, std::ostream* os) {
  *os << c.name;
}

class AutomationAction : public AutomationSession,
                         public ::testing::WithParamInterface<ActionCase> {};

// The steps share one session and one server, so their order counts: a pack must be published
// before the update that should install it.
TEST_P(AutomationAction, ExitCodeAndReport) {
  const ActionCase& c = GetParam();
  // Set before the first step, because sign_in and run already start the application.
  shipped_pack = c.shipped_pack;
  for (Before step : c.before) {
    switch (step) {
      case Before::sign_in:
        // ASSERT, since the row means nothing if its preparation failed.
        ASSERT_EQ(sign_in("account-7").exit_code, 0);
        break;
      case Before::publish_1:
        publish_pack(server, 1);
        break;
      case Before::publish_2:
        publish_pack(server, 2);
        break;
      case Before::update:
        // Code 0 only shows that the update ran; a rejected update and one that finds nothing
        // newer give it too.
        ASSERT_EQ(run({"--automation", "update"}).exit_code, 0);
        break;
    }
  }
  const QuorinRun result = c.arguments.empty() ? sign_in("account-7") : run(c.arguments);
  EXPECT_EQ(result.exit_code, c.exit_code);
  // A report is required even when the expected exit code is 1.
  ASSERT_TRUE(result.report);
  // The parsed copy is also written out again, which checks the layout byte for byte without a
  // literal for each row.
  const nlohmann::json report = nlohmann::json::parse(*result.report);
  // Sorted keys, a two-space indent and no final line break.
  EXPECT_EQ(*result.report, games::write_json_pretty(report));
  // The flag and the exit code must agree: true with 0, false with anything else.
  EXPECT_EQ(report["ok"], c.exit_code == 0);
  c.expect(report);
}

INSTANTIATE_TEST_SUITE_P(Table, AutomationAction, ::testing::ValuesIn(kActionCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quorin::app::automation_testing
