// The stand-in player reads its command line as strictly as the real player: what the launcher
// may give is taken, anything else ends it with exit code 2 before it writes a file. Otherwise a
// fault in the command builder could pass the tests unnoticed. The manifest beside its pack is
// read as strictly as the library reads it.
#include "testing/stand_in_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quorin/games/player.h"
#include "quorin/games/start_check.h"
#include "quorin/platform/process.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Unsigned 32-bit, to match the exit codes that wait_with_timeout gives.
constexpr std::uint32_t kUsageError = 2;

// Starts the program through platform::start_process, because spawn_player builds its own
// arguments from LaunchOptions and offers no way to pass these lists.
TEST(StandInPlayer, RefusesEveryArgumentThePlayerContractDoesNotGive) {
  testing::TempFolder folder;
  const testing::SignedPack pack = testing::write_stand_in_pack(folder / "pack");
  const std::string pack_argument = "--quorin-pack=" + pack.pack_path.string();
  const std::string status_argument = "--quorin-status=" + (folder / "status.json").string();
  const std::string save_argument = "--quorin-save=" + (folder / "save").string();
  const Strings game = {pack_argument, status_argument, save_argument};
  // Puts the engine options before the separator and the three required game arguments after it,
  // with the extra ones last. with({"--headless"}, {"--quorin-autoplay=0.5"}) gives --headless,
  // --, the pack, status and save arguments, then the autoplay.
  auto with = [&](Strings engine, Strings extra = {}) {
    Strings arguments = std::move(engine);
    arguments.push_back("--");
    arguments.insert(arguments.end(), game.begin(), game.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };

  struct Case {
    const char* name;
    Strings arguments;
    std::uint32_t exit_code;
  };
  // Two commands must be taken, so the test cannot pass by refusing everything. The window id of
  // the embedded run is the lowest signed 64-bit number and its position has a negative part. A
  // window id without a position and a resolution is refused, although its number is well formed.
  const Case cases[] = {
      {"the start check's command", with({"--headless"}, {"--quorin-autoplay=0.5"}), 0},
      {"an embedded run with autoplay",
       with({"--wid", "-9223372036854775808", "--position", "-8,0", "--resolution", "64x64"},
            {"--quorin-autoplay=1"}),
       0},
      {"an unknown engine option", with({"--fullscreen"}), kUsageError},
      {"a repeated option", with({"--headless", "--headless"}), kUsageError},
      {"a malformed number", with({"--max-fps", "fast"}), kUsageError},
      {"a window id alone", with({"--wid", "7"}), kUsageError},
      {"a malformed position", with({"--wid", "7", "--position", "1;2", "--resolution", "64x64"}),
       kUsageError},
      {"no separator", Strings{"--headless", pack_argument, status_argument, save_argument},
       kUsageError},
      {"no save folder", Strings{"--", pack_argument, status_argument}, kUsageError},
      {"an unknown game argument", with({}, {"--quorin-level=3"}), kUsageError},
      {"a repeated game argument", with({}, {pack_argument}), kUsageError},
      {"an autoplay with an exponent", with({}, {"--quorin-autoplay=1e-7"}), kUsageError},
  };
  for (const Case& c : cases) {
    // An accepted command leaves its status file behind, and the next refused one would then seem
    // to have written it. Removing a file that is not there is no error.
    fs::remove(folder / "status.json");
    platform::ProcessCommand command;
    command.program = testing::stand_in_player();
    command.arguments = c.arguments;
    auto player = platform::start_process(command);
    ASSERT_TRUE(player) << platform::os_error_text(player.error());
    // A player that does not end in time gives no value, which differs from both expected codes
    // and fails here too.
    EXPECT_EQ(wait_with_timeout(*player, 10s), c.exit_code) << c.name;
    // Holds in both directions: a refusal must come before the first write, and an accepted
    // command must really have run.
    EXPECT_EQ(fs::exists(folder / "status.json"), c.exit_code == 0) << c.name;
  }
}

// The version the stand-in reports comes from the manifest beside its pack, 0 when it reads none:
// Base64 that is not canonical is not read.
TEST(StandInPlayer, ReadsTheManifestBesideThePackOnlyFromCanonicalBase64) {
  testing::TempFolder folder;
  const testing::SignedPack pack =
      testing::write_stand_in_pack(folder / "pack", nlohmann::json::object(), 8);
  // The JSON is 13 bytes: four groups of three and one byte left over, so the text is 20
  // characters long and ends in two padding signs. The assertion pins that, because the cases
  // below edit it by position.
  const std::string canonical = testing::base64(R"({"version":8})");
  ASSERT_EQ(canonical, "eyJ2ZXJzaW9uIjo4fQ==");
  std::string unused_bits_set = canonical;
  // The third character from the end is the Q of "fQ==". Only its upper two bits belong to the
  // last byte, and R differs from Q in the lowest bit. A lenient decoder would therefore still get
  // the same JSON, so only a strict one tells the two apart.
  unused_bits_set[canonical.size() - 3] = 'R';
  const char* const kUnread = "it reports version 0 but was signed as version 8";

  struct Case {
    const char* name;
    std::string manifest;
    const char* verdict;  // null: the check passes
  };
  // The first case is the control: it shows that rewriting the envelope does no harm by itself, so
  // the other failures come from the encoding.
  const Case cases[] = {
      {"canonical", canonical, nullptr},
      {"missing padding", canonical.substr(0, canonical.size() - 2), kUnread},
      {"surplus padding", canonical + "====", kUnread},
      {"unused bits set", unused_bits_set, kUnread},
      {"a line break at the end", canonical + "\n", kUnread},
  };
  int run = 0;
  for (const Case& c : cases) {
    // Starts from the original envelope each time, so only the manifest text differs. The check
    // still gets the original pack.manifest, and that is where the 8 in the verdict comes from
    // while the player reports 0.
    games::Envelope envelope = pack.envelope;
    envelope.manifest = c.manifest;
    testing::write_file(pack.envelope_path, testing::envelope_json(envelope));
    // The counter gives each run a check folder of its own: "check 0", "check 1" and so on.
    const auto checked = run_start_check(Player{testing::stand_in_player(), std::nullopt},
                                         StoredPack{pack.manifest, pack.pack_path},
                                         folder / ("check " + std::to_string(run++)), 10s);
    if (c.verdict == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.verdict) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorin::games
