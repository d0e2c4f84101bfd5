/*
 * Turns a Player and LaunchOptions into a PlayerCommand and compares its program, arguments,
 * environment and working folder; further tests call player_environment directly. Arguments come
 * in two groups, the options before the bare "--" and the --quorin- ones after it. The environment
 * is picked from the launcher's variables by a list of names that depends on the profile, and PATH
 * is set at the end instead of being copied. No process is started and none of the paths is
 * created, so they serve as plain text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quorin/games/player.h"
#include "quorin/platform/windows_command_line.h"

namespace quorin::games {
namespace {

using platform::EnvironmentVariable;
using Strings = std::vector<std::string>;

// Sets just the three paths that appear in every command. The other options keep their defaults
// and add no argument, which the "minimal" case below shows.
LaunchOptions minimal_options() {
  LaunchOptions options;
  options.pack = "/data/packs/room/versions/3/room.pck";
  options.status_path = "/data/run/status.json";
  options.save_folder = "/data/saves/accounts/a1/room";
  return options;
}

const std::vector<EnvironmentVariable> kNoEnvironment;

TEST(BuildPlayerCommand, ArgumentsComeInTheirFixedOrder) {
  struct Case {
    const char* name;
    Player player;
    LaunchOptions options;
    Strings arguments;
  };
  LaunchOptions full = minimal_options();
  full.headless = true;
  full.log_file = "/data/run/player.log";
  // Extreme values: the smallest 64-bit number has to be printed in full with its sign, and the
  // position -8,0 passes unchanged. The size 10 by 0 is too small on both sides and comes out as
  // 64x64.
  full.embed = Embed{std::numeric_limits<std::int64_t>::min(), -8, 0, 10, 0};
  full.autoplay = 2.25F;
  full.screenshot = "/tmp/shot.png";
  LaunchOptions start_check = minimal_options();
  start_check.headless = true;
  start_check.log_file = "/data/check/player.log";
  start_check.autoplay = 0.5F;
  LaunchOptions room = minimal_options();
  // The hexadecimal number has to appear in decimal, 27262983, and a size above 64 is kept as it
  // is.
  room.embed = Embed{0x1a00007, 12, 44, 1920, 1080};

  // Whole lists are compared, so a missing, extra or misplaced argument fails. The second value of
  // Player becomes --max-fps, and with nullopt that option is left out altogether.
  const Case cases[] = {
      {"minimal",
       Player{"/opt/quorin/player/quorin-player", std::nullopt},
       minimal_options(),
       {"--", "--quorin-pack=/data/packs/room/versions/3/room.pck",
        "--quorin-status=/data/run/status.json", "--quorin-save=/data/saves/accounts/a1/room"}},
      {"full",
       Player{"/opt/quorin/player/quorin-player", 30},
       full,
       {"--headless", "--log-file", "/data/run/player.log", "--max-fps", "30", "--wid",
        "-9223372036854775808", "--position", "-8,0", "--resolution", "64x64", "--",
        "--quorin-pack=/data/packs/room/versions/3/room.pck",
        "--quorin-status=/data/run/status.json", "--quorin-save=/data/saves/accounts/a1/room",
        "--quorin-autoplay=2.25", "--quorin-screenshot=/tmp/shot.png"}},
      {"start check",
       Player{"/p", std::nullopt},
       start_check,
       {"--headless", "--log-file", "/data/check/player.log", "--",
        "--quorin-pack=/data/packs/room/versions/3/room.pck",
        "--quorin-status=/data/run/status.json", "--quorin-save=/data/saves/accounts/a1/room",
        "--quorin-autoplay=0.5"}},
      {"room",
       Player{"/p", std::nullopt},
       room,
       {"--wid", "27262983", "--position", "12,44", "--resolution", "1920x1080", "--",
        "--quorin-pack=/data/packs/room/versions/3/room.pck",
        "--quorin-status=/data/run/status.json", "--quorin-save=/data/saves/accounts/a1/room"}},
  };
  // The arguments never depend on the profile; the environment is the profile's own.
  struct Profile {
    EnvironmentProfile profile;
    std::vector<EnvironmentVariable> environment;
  };
  // HOME belongs to the Linux list and SystemRoot to the Windows one, while FOO is on neither. The
  // launcher's own PATH must not show up in either result.
  const std::vector<EnvironmentVariable> launcher = {
      {"HOME", "/home/me"}, {"SystemRoot", "C:\\Windows"}, {"FOO", "bar"}, {"PATH", "/opt/bin"}};
  const Profile profiles[] = {
      {EnvironmentProfile::windows,
       {{"SystemRoot", "C:\\Windows"}, {"PATH", "C:\\Windows\\System32;C:\\Windows"}}},
      {EnvironmentProfile::linux_desktop, {{"HOME", "/home/me"}, {"PATH", "/usr/bin:/bin"}}},
  };
  for (const Profile& p : profiles) {
    for (const Case& c : cases) {
      const PlayerCommand command = build_player_command(c.player, c.options, p.profile, launcher);
      EXPECT_EQ(command.program, c.player.exe) << c.name;
      EXPECT_EQ(command.arguments, c.arguments) << c.name;
      EXPECT_EQ(command.environment, p.environment) << c.name;
      // One expected folder serves all cases, because they share the save folder of
      // minimal_options.
      EXPECT_EQ(command.working_folder, std::filesystem::path("/data/saves/accounts/a1")) << c.name;
    }
  }
}

TEST(BuildPlayerCommand, AutoplayIsTheShortestPlainDecimal) {
  struct Case {
    float autoplay;
    const char* text;
  };
  // Plain printing would go wrong at both ends: 0.1F is not exactly 0.1, and 1e-7F tends to come
  // out with an exponent. Whole numbers get no decimal point.
  const Case cases[] = {{0.5F, "0.5"},   {1.0F, "1"},   {2.0F, "2"},
                        {2.25F, "2.25"}, {0.1F, "0.1"}, {1e-7F, "0.0000001"}};
  for (const Case& c : cases) {
    LaunchOptions options = minimal_options();
    options.autoplay = c.autoplay;
    const PlayerCommand command = build_player_command(Player{"/p", std::nullopt}, options,
                                                       EnvironmentProfile::windows, kNoEnvironment);
    // Autoplay is the last argument here because no screenshot is set; that one would follow it.
    EXPECT_EQ(command.arguments.back(), std::string("--quorin-autoplay=") + c.text);
  }
}

TEST(BuildPlayerCommand, RunsInTheFolderThatHoldsTheSaveFolder) {
  struct Case {
    const char* save_folder;
    std::optional<std::filesystem::path> working_folder;
  };
  // The slash at the end matters: parent_path() of "/data/check/save/" is "/data/check/save", one
  // level too deep. The root is its own parent in std::filesystem and a bare "save" has an empty
  // one, so both have to give no folder.
  const Case cases[] = {
      {"/data/check/save", std::filesystem::path("/data/check")},
      {"/data/check/save/", std::filesystem::path("/data/check")},
      {"/save", std::filesystem::path("/")},
      {"/", std::nullopt},
      {"save", std::nullopt},
  };
  for (const Case& c : cases) {
    LaunchOptions options = minimal_options();
    options.save_folder = c.save_folder;
    EXPECT_EQ(build_player_command(Player{"/p", std::nullopt}, options).working_folder,
              c.working_folder)
        << c.save_folder;
  }
}

TEST(BuildPlayerCommand, APathWithBlanksStaysOneWindowsArgument) {
  LaunchOptions options = minimal_options();
  options.pack = "C:\\Program Files\\Quorin\\packs\\room\\room.pck";
  const PlayerCommand command = build_player_command(
      Player{"C:\\Program Files\\Quorin\\player\\quorin-player.exe", std::nullopt}, options,
      EnvironmentProfile::windows, kNoEnvironment);
  // The quotes go around the whole argument, option name included, and arguments without blanks
  // stay bare. The backslashes are not doubled, as none of them stands right before a quote.
  EXPECT_EQ(platform::windows_command_line(command.program.string(), command.arguments),
            "\"C:\\Program Files\\Quorin\\player\\quorin-player.exe\" -- "
            "\"--quorin-pack=C:\\Program Files\\Quorin\\packs\\room\\room.pck\" "
            "--quorin-status=/data/run/status.json --quorin-save=/data/saves/accounts/a1/room");
}

TEST(PlayerEnvironment, WindowsCopiesTheListedNamesIgnoringCaseAndReducesPath) {
  // Path, SYSTEMROOT, temp and os differ in case from the names on the list and still match. FOO
  // and LD_PRELOAD are not on it and are dropped.
  const std::vector<EnvironmentVariable> launcher = {
      {"Path", "C:\\Users\\me\\bin;C:\\Windows"},
      {"SYSTEMROOT", "E:\\WIN"},
      {"FOO", "bar"},
      {"temp", "C:\\Temp"},
      {"TMP", ""},
      {"os", "Windows_NT"},
      {"windir", "E:\\WIN"},
      {"LD_PRELOAD", "evil.so"},
  };
  // Names take the spelling and order of the list, not the launcher's. TMP stays although it is
  // empty, and PATH is built from E:\WIN, so the launcher's own folders are gone.
  const std::vector<EnvironmentVariable> expected = {
      {"SystemRoot", "E:\\WIN"}, {"windir", "E:\\WIN"},
      {"TEMP", "C:\\Temp"},      {"TMP", ""},
      {"OS", "Windows_NT"},      {"PATH", "E:\\WIN\\System32;E:\\WIN"},
  };
  EXPECT_EQ(player_environment(EnvironmentProfile::windows, launcher), expected);
}

TEST(PlayerEnvironment, WindowsPathFollowsSystemRootEvenWhenEmpty) {
  struct Case {
    const char* name;
    std::vector<EnvironmentVariable> launcher;
    std::vector<EnvironmentVariable> expected;
  };
  // Unset and empty differ. Without SystemRoot, PATH falls back to C:\Windows and no SystemRoot is
  // added; an empty one is used as it stands, so "" + "\System32;" + "" leaves "\System32;".
  const Case cases[] = {
      {"unset", {{"PATH", "C:\\x"}}, {{"PATH", "C:\\Windows\\System32;C:\\Windows"}}},
      {"empty", {{"SystemRoot", ""}}, {{"SystemRoot", ""}, {"PATH", "\\System32;"}}},
      {"usual",
       {{"SystemRoot", "C:\\Windows"}},
       {{"SystemRoot", "C:\\Windows"}, {"PATH", "C:\\Windows\\System32;C:\\Windows"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player_environment(EnvironmentProfile::windows, c.launcher), c.expected) << c.name;
  }
}

TEST(PlayerEnvironment, WindowsKeepsAllFourteenNamesInTheirOrder) {
  const Strings names = {"SystemRoot",
                         "SystemDrive",
                         "windir",
                         "TEMP",
                         "TMP",
                         "APPDATA",
                         "LOCALAPPDATA",
                         "USERPROFILE",
                         "HOMEDRIVE",
                         "HOMEPATH",
                         "PROCESSOR_ARCHITECTURE",
                         "NUMBER_OF_PROCESSORS",
                         "PATHEXT",
                         "OS"};
  std::vector<EnvironmentVariable> launcher;
  // The launcher lists the names backwards, so copying in its order would fail. Each value holds
  // its own name, which exposes values that were mixed up.
  for (auto it = names.rbegin(); it != names.rend(); ++it) launcher.push_back({*it, *it + "!"});
  const auto environment = player_environment(EnvironmentProfile::windows, launcher);
  // Fourteen copied names and the added PATH. The loop below indexes the result, so a wrong size
  // has to end the test here.
  ASSERT_EQ(environment.size(), 15u);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(environment[i], (EnvironmentVariable{names[i], names[i] + "!"}));
  }
  EXPECT_EQ(environment.back().name, "PATH");
}

TEST(PlayerEnvironment, LinuxCopiesTheDesktopNamesExactlyAndSetsPath) {
  // Case counts on Linux: HOME is copied, while "home" is another variable and is dropped, as are
  // FOO and LD_PRELOAD.
  const std::vector<EnvironmentVariable> launcher = {
      {"PATH", "/home/me/bin:/usr/bin"},
      {"DISPLAY", ":1"},
      {"HOME", "/home/me"},
      {"home", "/elsewhere"},
      {"LANG", ""},
      {"FOO", "bar"},
      {"LD_PRELOAD", "evil.so"},
      {"XAUTHORITY", "/x"},
  };
  // DISPLAY comes before HOME in the launcher but after LANG here, so the list sets the order. The
  // empty LANG is kept, and PATH is a fixed value that owes nothing to the launcher's.
  const std::vector<EnvironmentVariable> expected = {{"HOME", "/home/me"},
                                                     {"LANG", ""},
                                                     {"DISPLAY", ":1"},
                                                     {"XAUTHORITY", "/x"},
                                                     {"PATH", "/usr/bin:/bin"}};
  EXPECT_EQ(player_environment(EnvironmentProfile::linux_desktop, launcher), expected);
}

}  // namespace
}  // namespace quorin::games
