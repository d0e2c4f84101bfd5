// Set-up in automation mode through the real application: the "about" report, settings.json
// across runs, and the set-up failures that end the action before anything is written.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "automation_session.h"
#include "quorin/games/json_writer.h"

namespace quorin::app::automation_testing {
namespace {

std::uint64_t unix_now() {
  // The cast drops the fraction, so the result is whole seconds since the epoch. Two readings
  // around a run therefore bracket a time that the run stored in whole seconds, even when all
  // three fall in the same second.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Replaces every "{name}" in `text`.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    // The mark includes both braces, so the JSON templates' own braces, which are followed by a
    // line break, do not match.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.replace(at, mark.size(), value);
      // The search resumes behind the inserted text, so a value that held its own mark could not
      // be replaced again without end. With {from} at 0 and the value "0.1.0" in its quotes, 6
      // characters become 7 and the search goes on from 7.
      at += value.size();
    }
  }
  return text;
}

// The expected report is compared byte for byte, so its key order and indentation matter.
// `updated_from` is inserted as raw JSON: the caller passes null, or a string with its quotes
// included.
std::string about_report(std::uint64_t first_run, std::uint64_t launches,
                         const std::string& updated_from) {
  return fill(R"({
  "ok": true,
  "result": {
    "edition": "stable",
    "fixture": true,
    "productName": "Quorin",
    "settings": {
      "firstRun": {first},
      "launches": {launches},
      "updatedFrom": {from},
      "version": "0.2.0"
    },
    "updates": {
      "configured": false
    },
    "version": "0.2.0"
  }
})",
              {{"first", std::to_string(first_run)},
               {"launches", std::to_string(launches)},
               {"from", updated_from}});
}

// The settings file has its own key order, with version before updatedFrom, unlike the report,
// where the keys are alphabetical. `updated_from` is raw JSON here too.
std::string settings_file(std::uint64_t first_run, std::uint64_t launches,
                          const std::string& updated_from) {
  return fill(R"({
  "firstRun": {first},
  "launches": {launches},
  "version": "0.2.0",
  "updatedFrom": {from}
})",
              {{"first", std::to_string(first_run)},
               {"launches", std::to_string(launches)},
               {"from", updated_from}});
}

std::string error_report(const std::string& error) {
  return games::write_json_pretty(nlohmann::json{{"error", error}, {"ok", false}});
}

// Adds the place where the unedited fixture keeps its settings. It lies in the server's folder, so
// it lasts from one run to the next within a test.
class AutomationSetup : public AutomationSession {
 protected:
  std::filesystem::path settings_path() const { return server.folder() / "data" / "settings.json"; }
};

TEST_F(AutomationSetup, WithoutFixtureModeNothingIsBuilt) {
  QuorinCommand without;
  // The command is built by hand because command() would put --fixture in front.
  without.arguments = {"--automation", "about", "--report", report_path.string()};
  without.data_home = home / "xdg";
  without.report = report_path;
  const QuorinRun result = run_quorin(without);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.report,
            "{\n  \"error\": \"Automation runs only in fixture mode.\",\n  \"ok\": false\n}");
  EXPECT_FALSE(std::filesystem::exists(home / "xdg"));  // no settings.json, no folder at all
  EXPECT_FALSE(session_entry_present("client-session"));
}

// The first run fixes firstRun, which must lie between the clock readings taken before and after
// it. The second run uses the same data folder, so it must keep that firstRun and raise launches
// from 1 to 2, in the report and in settings.json alike.
TEST_F(AutomationSetup, AboutReportsTheBuildAndCountsLaunches) {
  const std::uint64_t start = unix_now();
  const QuorinRun first = run({"--automation", "about"});
  const std::uint64_t end = unix_now();
  EXPECT_EQ(first.exit_code, 0);
  ASSERT_TRUE(first.report);
  const std::uint64_t first_run =
      nlohmann::json::parse(*first.report)["result"]["settings"]["firstRun"];
  EXPECT_GE(first_run, start);
  EXPECT_LE(first_run, end);
  EXPECT_EQ(*first.report, about_report(first_run, 1, "null"));
  EXPECT_EQ(testing::read_file(settings_path()), settings_file(first_run, 1, "null"));

  const QuorinRun second = run({"--automation", "about"});
  EXPECT_EQ(second.report, about_report(first_run, 2, "null"));
  EXPECT_EQ(testing::read_file(settings_path()), settings_file(first_run, 2, "null"));
}

// The stored file is one line with version 0.1.0 and 41 launches. The run counts itself, giving
// 42, keeps firstRun at 12, and moves the old version into updatedFrom because it differs from
// 0.2.0. The file is rewritten in the indented form.
TEST_F(AutomationSetup, AnotherStoredVersionBecomesUpdatedFrom) {
  testing::write_file(settings_path(),
                      R"({"firstRun":12,"launches":41,"version":"0.1.0","updatedFrom":null})");
  const QuorinRun result = run({"--automation", "about"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.report, about_report(12, 42, "\"0.1.0\""));
  EXPECT_EQ(testing::read_file(settings_path()), settings_file(12, 42, "\"0.1.0\""));
}

TEST_F(AutomationSetup, AFeedAndNoDataFolder) {
  const auto folder = edited_fixture([&](nlohmann::json& fixture) {
    // The address carries a query after latest.json and is still accepted, so the ending that is
    // required is that of the path and not of the whole string.
    fixture["updates"] = server.origin() + "/updates/latest.json?channel=test";
    fixture.erase("data");
  });
  const QuorinRun result = run_quorin(command_in(folder, {"--automation", "about"}));
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_TRUE(result.report);
  const nlohmann::json value = nlohmann::json::parse(*result.report);
  EXPECT_EQ(value["result"]["updates"], (nlohmann::json{{"configured", true}, {"fixture", true}}));
  // The data folder is "fixture-mode" inside the local data folder.
  EXPECT_TRUE(
      std::filesystem::exists(home / "xdg" / kIdentifier / "fixture-mode" / "settings.json"));
}

// One way to spoil a valid fixture, with the error it must lead to. `edit` also receives the
// server's origin, which is not known until the server runs and so cannot stand in the table.
struct SetupFailure {
  const char* name;
  std::function<void(nlohmann::json& fixture, const std::string& origin)> edit;
  std::string message;  // exact, or the prefix when `prefix_only`
  bool prefix_only = false;
};

const SetupFailure kSetupFailures[] = {
    {"feed_not_ending_in_latest_json",
     [](nlohmann::json& f, const std::string& origin) { f["updates"] = origin + "/feed.json"; },
     "The update address must end in /latest.json."},
    {"website_off_the_local_host",
     [](nlohmann::json& f, const std::string&) { f["website"] = "https://quorin.example/"; },
     "The fixture website must be on 127.0.0.1."},
    {"relative_data_folder", [](nlohmann::json& f, const std::string&) { f["data"] = "data"; },
     "The fixture data folder must be an absolute path."},
    {"origin_elsewhere",
     [](nlohmann::json& f, const std::string&) { f["origin"] = "https://quorin.example:443"; },
     "Fixture addresses must be https://127.0.0.1:<port>."},
    {"unreadable_fixture_file", [](nlohmann::json& f, const std::string&) { f = "not a fixture"; },
     "fixture.json: ", true},
    {"data_folder_a_plain_file",
     [](nlohmann::json& f, const std::string&) {
       // fixture.json beside the data folder is known to exist as a plain file. Using it as the
       // data folder makes the system answer "Not a directory", which is error 20 on Linux.
       const std::filesystem::path data = f["data"].get<std::string>();
       f["data"] = (data.parent_path() / "fixture.json").string();
     },
     "Could not make the data folder private (Not a directory (os error 20))."},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages, where it would otherwise dump the struct's bytes.
void PrintTo(const SetupFailure& c, std::ostream* os) {
  *os << c.name;
}

class AutomationSetupFailure : public AutomationSetup,
                               public ::testing::WithParamInterface<SetupFailure> {};

// Runs "about" on a fixture with one row's edit applied. The run must exit with 1, report exactly
// the error, and leave no settings behind.
TEST_P(AutomationSetupFailure, EndsTheActionBeforeSettingsAreWritten) {
  const SetupFailure& c = GetParam();
  const auto folder =
      edited_fixture([&](nlohmann::json& fixture) { c.edit(fixture, server.origin()); });
  const QuorinRun result = run_quorin(command_in(folder, {"--automation", "about"}));
  EXPECT_EQ(result.exit_code, 1);
  ASSERT_TRUE(result.report);
  if (c.prefix_only) {
    // The text after the prefix is not fixed by the table, so it is taken from the report itself.
    // Rebuilding the whole report from it still proves that the report holds nothing besides the
    // error and the false "ok".
    const std::string error = nlohmann::json::parse(*result.report)["error"];
    EXPECT_TRUE(error.starts_with(c.message)) << error;
    EXPECT_EQ(*result.report, error_report(error));
  } else {
    EXPECT_EQ(*result.report, error_report(c.message));
  }
  // Both places are checked: the data folder that the server's fixture names, and the fallback
  // used when a fixture names none.
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_FALSE(std::filesystem::exists(home / "xdg" / kIdentifier / "fixture-mode"));
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AutomationSetupFailure, ::testing::ValuesIn(kSetupFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// A report that cannot be written does not fail the action: the exit code stays 0, and the
// application does not create the missing folder.
TEST_F(AutomationSetup, AReportInAMissingFolderIsNotWritten) {
  QuorinCommand about = command({"--automation", "about"});
  const auto missing = home / "missing" / "report.json";
  about.arguments.back() = missing.string();
  // finish() reads the path in `report`, not the one in the arguments, so both must change
  // together.
  about.report = missing;
  const QuorinRun result = run_quorin(about);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.report);
  EXPECT_FALSE(std::filesystem::exists(home / "missing"));
}

TEST_F(AutomationSetup, WithoutAReportOnlyTheExitCodeTells) {
  // The capital A is the point: action names are case-sensitive, so this one is unknown and the
  // run fails.
  QuorinCommand about = command({"--automation", "About"});
  // Six arguments become four: --fixture, its folder, --automation and About remain.
  about.arguments.resize(about.arguments.size() - 2);  // no --report
  const QuorinRun result = run_quorin(about);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_FALSE(result.report);
}

}  // namespace
}  // namespace quorin::app::automation_testing
