#include "quorin/games/actions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "quorin/games/games_status.h"
#include "quorin/games/pack_store.h"
#include "quorin/games/saves.h"
#include "quorin/games/session.h"
#include "test_library.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TestLibrary;
using testing::TestLibraryOptions;
using testing::write_file;

constexpr const char* kFixtureNote = "Fixture sign-in from the local test server, not Quorin.";

TestLibraryOptions nobody_signed_in() {
  TestLibraryOptions options;
  options.signed_in = std::nullopt;
  return options;
}

ActionOptions for_account(std::string account) {
  ActionOptions options;
  options.account = std::move(account);
  return options;
}

// A player that ends by itself always ends within the play limit, however busy the machine
// (the wait ends as soon as the player does); nobody approves a sign-in here unless a test does.
ActionLimits test_limits() {
  return ActionLimits{60s, 0ms};
}

// Only for a player that never ends: short enough that the test does not wait long for it.
constexpr auto kCutOffPlay = 500ms;

Result<json, std::string> run(TestLibrary& library, std::string_view action,
                              const ActionOptions& options = {},
                              const ActionLimits& limits = test_limits()) {
  return run_action(library.games(), action, options, limits);
}

json status_of(const TestLibrary& library, std::optional<std::string_view> account) {
  return games_status_json(library.games(), account);
}

bool room_free(const TestLibrary& library) {
  return lock_room(library.games().saves()).has_value();
}

// --- names ------------------------------------------------------------------------------------

struct NameCase {
  const char* name;
  std::string action;
  const char* message;
};

void PrintTo(const NameCase& name_case, std::ostream* out) {
  *out << name_case.name;
}

const NameCase kNameCases[] = {
    {"upper_case", "Status", R"(Unknown action "Status".)"},
    {"trailing_blank", "status ", R"(Unknown action "status ".)"},
    {"leading_blank", " play", R"(Unknown action " play".)"},
    {"empty", "", R"(Unknown action "".)"},
    {"quotation_mark", "say \"hi\"", R"(Unknown action "say \"hi\"".)"},
    {"backslash", "a\\b", R"(Unknown action "a\\b".)"},
    {"control_characters", "tab\there\nnow", R"(Unknown action "tab\there\nnow".)"},
    {"about", "about", R"(Unknown action "about".)"},
    {"not_utf8", "bad\xff", "Unknown action \"bad\xEF\xBF\xBD\"."},
};

class ActionNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ActionNameTest, OnlyTheExactNamesRun) {
  TestLibrary library;
  library.server()->clear_requests();
  auto answer = run(library, GetParam().action);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().message);
  EXPECT_TRUE(library.server()->requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, ActionNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// --- play -------------------------------------------------------------------------------------

TEST(PlayActionTest, PlaysForTheGivenAccountAdoptingTheUnownedSave) {
  TestLibrary library(nobody_signed_in());
  library.install(1);
  write_file(library.games().saves().saves / "room" / "save.json", R"({"position": [1, 0, 0]})");
  const fs::path screenshot = library.data() / "shot.png";
  ActionOptions options = for_account("alice");
  options.screenshot = screenshot;

  auto answer = run(library, "play", options);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["account"], "alice");
  EXPECT_EQ((*answer)["exit"], 0);
  EXPECT_EQ((*answer)["save"], (json{{"position", {3.0, 0.0, 0.0}}, {"runs", 1}}));
  EXPECT_EQ((*answer)["screenshot"], screenshot.string());
  EXPECT_TRUE(fs::exists(screenshot));
  const json& status = (*answer)["status"];
  EXPECT_EQ(status["state"], "exited");
  EXPECT_EQ(status["position"], (json{3.0, 0.0, 0.0}));
  EXPECT_EQ(status["pack"], (json{{"label", "Room"}, {"version", 1}}));
  EXPECT_EQ(status["saved"], true);
  EXPECT_TRUE(answer->dump().starts_with(R"({"account":"alice","exit":0,"save":{)"));
  EXPECT_EQ(testing::read_file(library.games().saves().saves / "adopted.json"),
            adopted_text("alice", "room"));
  EXPECT_TRUE(room_free(library));
}

TEST(PlayActionTest, PlaysForTheSignedInAccountWhenNoneIsGiven) {
  TestLibrary library;
  library.install(1);
  auto answer = run(library, "play");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["account"], "account-1");
  EXPECT_EQ((*answer)["screenshot"], nullptr);
  EXPECT_TRUE(
      fs::exists(library.games().saves().saves / "accounts" / "account-1" / "room" / "save.json"));
}

struct PlayCase {
  const char* name;
  json behaviour;  // of the installed stand-in pack
  std::optional<std::string> account;
  std::optional<std::string> message;  // the failure; none: an answer
  json exit = nullptr;
  json save = nullptr;  // when answered
};

void PrintTo(const PlayCase& play_case, std::ostream* out) {
  *out << play_case.name;
}

const PlayCase kPlayCases[] = {
    {"nobody_signed_in", json::object(), std::nullopt, "Sign in to Quorin to play."},
    {"refused_account_id", json::object(), "-alice",
     "Quorin sent an account id this app does not accept."},
    {"no_status", {{"status", false}}, "alice", "The player did not report."},
    {"still_running", {{"stop", "hang"}}, "alice", "The player did not finish."},
    {"exit_code",
     {{"exit", 7}},
     "alice",
     std::nullopt,
     7,
     {{"position", {2.0, 0.0, 0.0}}, {"runs", 1}}},
    {"no_save_written", {{"save", "none"}, {"saved", false}}, "alice", std::nullopt, 0, nullptr},
};

class PlayActionCaseTest : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayActionCaseTest, AnswersOrFailsAndAlwaysFreesTheRoom) {
  const PlayCase& play_case = GetParam();
  TestLibrary library(nobody_signed_in());
  library.install(1, play_case.behaviour);
  const ActionOptions options =
      play_case.account ? for_account(*play_case.account) : ActionOptions{};

  ActionLimits limits = test_limits();
  if (play_case.behaviour.value("stop", "") == "hang") limits.play = kCutOffPlay;

  auto answer = run(library, "play", options, limits);

  if (play_case.message) {
    ASSERT_FALSE(answer) << answer->dump();
    EXPECT_EQ(answer.error(), *play_case.message);
  } else {
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["exit"], play_case.exit);
    EXPECT_EQ((*answer)["save"], play_case.save);
  }
  // A following play can open the room at once.
  EXPECT_TRUE(room_free(library));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayActionCaseTest, ::testing::ValuesIn(kPlayCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(PlayActionTest, ARoomAlreadyOpenFailsThePlay) {
  TestLibrary library;
  library.install(1);
  auto held = lock_room(library.games().saves());
  ASSERT_TRUE(held);
  auto answer = run(library, "play");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The room is already open.");
}

// What the automation runner gets when it passes no limits.
TEST(PlayActionTest, WaitsThreeMinutesForThePlayerAndTwoForTheSignIn) {
  EXPECT_EQ(ActionLimits{}.play, 180s);
  EXPECT_EQ(ActionLimits{}.sign_in, 120s);
}

TEST(PlayActionTest, HandsThePlayerTheEmbeddingUnchangedAndAutoplayTwo) {
  TestLibrary library;
  library.install(1);
  ActionOptions options;
  options.embed = Embed{4242, -10, 20, 640, 480};

  auto answer = run(library, "play", options);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"]["display"], "embedded");
  EXPECT_EQ((*answer)["status"]["position"], (json{2.0, 0.0, 0.0}));
  const std::string log = testing::read_file(library.games().saves().run / "player.log");
  for (const char* lines : {"argv: --wid\nargv: 4242\n", "argv: --position\nargv: -10,20\n",
                            "argv: --resolution\nargv: 640x480\n", "argv: --quorin-autoplay=2\n"}) {
    EXPECT_NE(log.find(lines), std::string::npos) << lines << log;
  }
  EXPECT_TRUE(room_free(library));
}

struct ExitCase {
  std::uint32_t code;
  std::int32_t answered;
};

TEST(PlayActionTest, ExitCodesWithTheTopBitSetAreNegative) {
  const ExitCase cases[] = {{0, 0},
                            {7, 7},
                            {0x7FFF'FFFF, 2'147'483'647},
                            {0xC000'0005, -1'073'741'819},
                            {0xFFFF'FFFF, -1}};
  for (const ExitCase& exit_case : cases) {
    EXPECT_EQ(signed_exit_code(exit_case.code), exit_case.answered) << exit_case.code;
  }
}

// The real limit: three minutes of a player that never ends.
TEST(PlayActionSlowTest, APlayerStillRunningAfterThreeMinutesIsEnded) {
  TestLibrary library;
  library.install(1, {{"stop", "hang"}});
  const auto started = std::chrono::steady_clock::now();
  auto answer = run_action(library.games(), "play", {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The player did not finish.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 180s);
  EXPECT_TRUE(room_free(library));
}

// --- check, status, update, use-previous ------------------------------------------------------

TEST(CheckActionTest, AnswersTheStartCheckOfTheCurrentPackOrItsMessage) {
  TestLibrary library;
  auto none = run(library, "check");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No pack is installed yet.");

  library.install(1);
  auto checked = run(library, "check");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ((*checked)["state"], "exited");
  EXPECT_EQ((*checked)["display"], "headless");
  EXPECT_EQ((*checked)["pack"], (json{{"label", "Room"}, {"version", 1}}));

  library.install(2, {{"exit", 3}});
  auto failed = run(library, "check");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "it exited with exit code: 3");
}

TEST(StatusActionTest, AnswersTheStatusForTheSettledAccount) {
  TestLibrary library;
  write_file(library.games().saves().saves / "accounts" / "account-1" / "room" / "save.json",
             R"({"position": [1, 1, 1]})");
  write_file(library.games().saves().saves / "accounts" / "alice" / "room" / "save.json",
             R"({"position": [2, 2, 2]})");

  auto signed_in = run(library, "status");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(*signed_in, status_of(library, "account-1"));
  EXPECT_EQ((*signed_in)["save"], (json{{"position", {1, 1, 1}}}));

  auto given = run(library, "status", for_account("alice"));
  ASSERT_TRUE(given);
  EXPECT_EQ((*given)["save"], (json{{"position", {2, 2, 2}}}));
}

TEST(UpdateActionTest, AnswersEveryOutcomeAsJson) {
  TestLibrary library;
  library.install(1);
  library.publish(2);
  auto installed = run(library, "update");
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->dump(),
            R"({"label":"Room","outcome":"installed","previous":1,"version":2})");

  auto nothing_newer = run(library, "update");
  ASSERT_TRUE(nothing_newer);
  EXPECT_EQ(nothing_newer->dump(), R"({"current":2,"outcome":"nothing-newer"})");

  library.publish(3, {{"exit", 3}});
  auto rejected = run(library, "update");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->dump(),
            R"({"current":2,"message":"The pack did not start: it exited with exit code: 3.",)"
            R"("outcome":"rejected","reason":{"detail":"it exited with exit code: 3",)"
            R"("kind":"failed-to-start"},"version":3})");
}

TEST(UpdateActionTest, WithoutAPackSourceAnswersARejection) {
  TestLibraryOptions options;
  options.server = false;
  TestLibrary library(options);
  auto answer = run(library, "update");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["outcome"], "rejected");
  EXPECT_EQ((*answer)["message"], "Pack downloads are not configured in this build yet.");
}

TEST(UsePreviousActionTest, ReturnsToThePreviousVersionAndAnswersTheStatus) {
  TestLibrary library;
  auto none = run(library, "use-previous");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "There is no previous version to return to.");

  library.install(1);
  library.install(2);
  auto answer = run(library, "use-previous");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["current"]["version"], 1);
  EXPECT_EQ((*answer)["previous"]["version"], 2);
  EXPECT_EQ((*answer)["history"][0]["outcome"], "switched");
  EXPECT_EQ(*answer, status_of(library, "account-1"));
}

// --- the sign-in actions ----------------------------------------------------------------------

json signed_in_account_part(const std::string& email, const std::string& id) {
  return {{"account", email},
          {"id", id},
          {"mode", "fixture"},
          {"note", kFixtureNote},
          {"signed_in", true}};
}

TEST(SignInActionTest, LinksThisComputerOnceTheCodeIsApproved) {
  TestLibrary library(nobody_signed_in());
  testing::FixtureServer& server = *library.server();
  std::atomic<bool> stop = false;
  std::string approved;
  std::thread approver([&] {
    while (!stop) {
      const auto codes = server.link_codes();
      if (!codes.empty()) {
        approved = codes.front();
        server.approve(approved, {{"id", "account-2"}, {"email", "two@example.test"}});
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  auto answer = run(library, "sign-in", {}, ActionLimits{60s, 30s});
  stop = true;
  approver.join();

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["code"], approved);
  EXPECT_EQ((*answer)["poll"], (json{{"email", "two@example.test"}, {"state", "signed-in"}}));
  EXPECT_EQ((*answer)["status"], status_of(library, "account-2"));
  EXPECT_EQ((*answer)["status"]["account"],
            signed_in_account_part("two@example.test", "account-2"));
  EXPECT_EQ(library.games().auth().signed_in_account(), "account-2");
  EXPECT_TRUE(answer->dump().starts_with(R"({"code":)"));
}

TEST(SignInActionTest, ACodeNobodyApprovesInTimeIsStillPending) {
  TestLibrary library(nobody_signed_in());
  auto answer = run(library, "sign-in", {}, ActionLimits{60s, 0ms});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE((*answer)["code"].is_string());
  EXPECT_EQ((*answer)["poll"], (json{{"state", "pending"}}));
  EXPECT_EQ((*answer)["status"]["account"]["signed_in"], false);
  EXPECT_EQ((*answer)["status"]["save"], nullptr);
}

TEST(SignInActionTest, AStartTheServiceRefusesFailsTheAction) {
  TestLibrary library(nobody_signed_in());
  library.server()->script(
      {{"method", "POST"}, {"path", "/quorin/client/login/start"}, {"status", 404}, {"body", ""}});
  auto answer = run(library, "sign-in");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Signing in from this app is not available on Quorin yet.");
}

TEST(SignInActionTest, APollThatFailsFailsTheAction) {
  TestLibrary library(nobody_signed_in());
  library.server()->script({{"method", "POST"},
                            {"path", "/quorin/client/login/token"},
                            {"status", 200},
                            {"json", json::object()}});
  auto answer = run(library, "sign-in", {}, ActionLimits{60s, 30s});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Quorin sent no token.");
}

TEST(RefreshSignInActionTest, ASessionTheServiceAnswers401ForEnds) {
  TestLibrary library;
  library.server()->script({{"method", "GET"},
                            {"path", "/quorin/client/api/session"},
                            {"status", 401},
                            {"json", {{"error", "Sign in again."}}}});
  auto answer = run(library, "refresh-sign-in");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["poll"],
            (json{{"message", "Sign in again to continue."}, {"state", "ended"}}));
  EXPECT_EQ((*answer)["status"], status_of(library, std::nullopt));
  EXPECT_EQ((*answer)["status"]["account"]["signed_in"], false);
  EXPECT_EQ(library.session().get(), std::nullopt);
}

TEST(RefreshSignInActionTest, AnswersTheCheckAndTheStatusOfTheAccount) {
  TestLibrary library;
  auto answer = run(library, "refresh-sign-in");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["poll"], (json{{"email", "player@example.test"}, {"state", "signed-in"}}));
  EXPECT_EQ((*answer)["status"], status_of(library, "account-1"));
}

TEST(RenewSignInActionTest, RenewsTheTokenAndAnswersTheStatus) {
  TestLibrary library;
  const std::string before = *library.session().get();
  auto answer = run(library, "renew-sign-in");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_NE(*library.session().get(), before);
  EXPECT_EQ(*answer, status_of(library, "account-1"));

  TestLibrary nobody(nobody_signed_in());
  auto refused = run(nobody, "renew-sign-in");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not signed in.");
}

TEST(SignOutActionTest, AnswersTheStatusWithNobodySignedIn) {
  TestLibrary library;
  auto answer = run(library, "sign-out");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["account"]["signed_in"], false);
  EXPECT_EQ((*answer)["save"], nullptr);
  EXPECT_EQ(library.session().get(), std::nullopt);
}

// The account given to the action is not the one these answers are about.
TEST(SignOutActionTest, AnswersWithoutTheGivenAccount) {
  TestLibrary library;
  write_file(library.games().saves().saves / "accounts" / "alice" / "room" / "save.json",
             R"({"position": [2, 2, 2]})");
  auto answer = run(library, "sign-out", for_account("alice"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, status_of(library, std::nullopt));
  EXPECT_EQ((*answer)["save"], nullptr);
}

TEST(RefreshSignInActionTest, AnswersForTheSignedInAccountNotTheGivenOne) {
  TestLibrary library;
  write_file(library.games().saves().saves / "accounts" / "alice" / "room" / "save.json",
             R"({"position": [2, 2, 2]})");
  auto answer = run(library, "refresh-sign-in", for_account("alice"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], status_of(library, "account-1"));
  EXPECT_EQ((*answer)["status"]["save"], nullptr);
}

TEST(SignOutActionTest, OfflineItFailsYetSignsOutHere) {
  TestLibrary library;
  library.server()->stop();
  auto answer = run(library, "sign-out");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not reach Quorin (")) << answer.error();
  EXPECT_EQ(library.games().auth().signed_in_account(), std::nullopt);
  EXPECT_EQ(status_of(library, std::nullopt)["account"]["signed_in"], false);
}

}  // namespace
}  // namespace quorin::games
