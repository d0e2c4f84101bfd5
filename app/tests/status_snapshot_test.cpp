// The status snapshot built from a real game library and application state, without a window:
// which account the games status is made for, the keys and their order, the link and app parts.
#include "main/status_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/testing/test_app.h"
#include "quorin/build_settings.h"
#include "quorin/platform/file.h"
#include "testing/memory_session_store.h"
#include "testing/temp_folder.h"
#include "website/identity.h"

namespace quorin::app {
namespace {

using website::Person;
namespace identity = website::identity;

// Without a product the name stays unset, which the product name test needs to tell apart from an
// empty one.
framework::AppContext app_context(std::optional<std::string> product) {
  framework::AppContext context;
  context.config.product_name = std::move(product);
  context.package_info.version = framework::SemanticVersion::parse("0.2.0").value();
  return context;
}

// Members are destroyed in reverse order, so the state and the app handle go before the folder
// that the games files are kept in.
struct Rig {
  testing::TempFolder data;
  framework::AppHandle app;
  std::shared_ptr<App> state;

  // The defaults give a named product with no update feed; the updates test varies all three
  // arguments.
  explicit Rig(std::optional<std::string> product = "Quorin", bool feed = false,
               bool certificate = false)
      : app(framework::testing::test_app_handle(app_context(std::move(product)))) {
    updates::UpdateSettings settings;
    // Without a feed the snapshot's updates part is only {"configured":false}; with one, the
    // certificate decides its fixture flag, so the flag has no effect alone.
    if (feed) settings.feed = QUrl("https://127.0.0.1:1/latest.json");
    if (certificate) settings.certificate = "PEM";
    settings.edition = "stable";
    updates::UpdateStatus status;
    status.edition = "stable";
    // The same text as the version in app_context and the one the key test expects, so change them
    // together.
    status.current = "0.2.0";
    state = std::make_shared<App>(settings, status, [](const auto&) {});

    // Paths lie inside the rig's own folder and addresses on the loopback host, so a test shares
    // no files with another rig.
    games::GamesConfig config;
    config.endpoints = games::ServiceEndpoints{"https://127.0.0.1:1", "https://127.0.0.1:1/api/"};
    config.data_folder = data.path();
    config.shipped_pack_folder = data.path() / "no-pack";
    config.player_exe = data.path() / "no-player";
    config.trusted_keys = build::kPackKeys;
    config.session_store =
        std::make_unique<testing::MemorySessionStore>(std::make_shared<testing::StoredSession>());
    auto games = games::open_games(std::move(config));
    // The ASSERT macros cannot be used in a constructor, so this records the error text before the
    // value is taken.
    if (!games) ADD_FAILURE() << games.error();
    state->games = std::move(games).value();
    state->room = room::new_room(app);
    state->website =
        website::new_website("http://127.0.0.1:8/quorin/", std::nullopt, data.path()).value();
    state->fixture = true;
  }

  // A save of `account` that only a games status made for it shows.
  void write_save(const std::string& account) const {
    // The account is a folder name here and goes unescaped into the JSON below, so it must suit
    // both.
    const auto folder = data.path() / "saves" / "accounts" / account / "room";
    std::filesystem::create_directories(folder);
    // A failure here ends only this method; the calling test runs on.
    ASSERT_TRUE(
        platform::write_whole_file(folder / "save.json", R"({"owner":")" + account + "\"}"));
  }

  // Built afresh at each call, so a test changes the state first and then asks again.
  nlohmann::json snapshot() const { return build_status_snapshot(app, *state); }
};

// An nlohmann::json object iterates in the byte order of its keys, so "tab" comes before
// "trustedKeys" and "update" before "updates".
std::vector<std::string> keys(const nlohmann::json& object) {
  std::vector<std::string> names;
  for (const auto& [key, value] : object.items()) names.push_back(key);
  return names;
}

TEST(StatusSnapshot, KeysInByteOrder) {
  const Rig rig;
  const nlohmann::json snapshot = rig.snapshot();
  // Whole lists are compared: a key added to the snapshot fails here just as a missing one does.
  EXPECT_EQ(keys(snapshot),
            (std::vector<std::string>{"account", "app", "current", "downloads", "engine", "fixture",
                                      "game", "history", "identity", "link", "previous", "room",
                                      "save", "seed", "tab", "trustedKeys"}));
  EXPECT_EQ(keys(snapshot["app"]),
            (std::vector<std::string>{"edition", "fixture", "productName", "settings", "update",
                                      "updates", "version", "website"}));
  // The dump is compact and sorted, so one string checks names, values and the null note together.
  EXPECT_EQ(snapshot["link"].dump(), R"({"note":null,"running":false})");
  // The tab is a bool in the state; left untouched it reads "quorin", and true reads "games".
  EXPECT_EQ(snapshot["tab"], "quorin");
  EXPECT_EQ(snapshot["room"]["phase"], "idle");
  EXPECT_EQ(snapshot["app"]["version"], "0.2.0");
  EXPECT_EQ(snapshot["app"]["fixture"], true);
  EXPECT_EQ(snapshot["app"]["edition"], "stable");
  EXPECT_EQ(snapshot["app"]["website"], "http://127.0.0.1:8/quorin/");
  EXPECT_EQ(snapshot["app"]["update"]["phase"], "idle");
  EXPECT_EQ(keys(snapshot["app"]["settings"]),
            (std::vector<std::string>{"firstRun", "launches", "updatedFrom", "version"}));
}

TEST(StatusSnapshot, TheGamesStatusIsForThePersonTheWebsiteKnows) {
  // The id must match the folder given to write_save, or no case would find the save.
  const Person player{"account-1", "player@example.test"};
  struct Case {
    website::Identity identity;
    std::string record;
    bool save;
  };
  // Offline comes twice: with a person it still names the account and shows its save, without one
  // the record has neither id nor email and the save is null.
  const Case cases[] = {
      {identity::Unknown{}, R"({"state":"unknown"})", false},
      {player, R"({"email":"player@example.test","id":"account-1","state":"person"})", true},
      {identity::Waiting{"Wait."}, R"({"message":"Wait.","state":"waiting"})", false},
      {identity::SignedOut{}, R"({"state":"signed-out"})", false},
      {identity::Offline{player},
       R"({"email":"player@example.test","id":"account-1","state":"offline"})", true},
      {identity::Offline{}, R"({"state":"offline"})", false},
  };
  // One rig serves all cases, so a state without a person that follows one with a person also
  // proves that the earlier save is no longer shown.
  const Rig rig;
  rig.write_save("account-1");
  for (const Case& c : cases) {
    rig.state->website->set_identity(c.identity);
    const nlohmann::json snapshot = rig.snapshot();
    EXPECT_EQ(snapshot["identity"].dump(), c.record);
    // A missing save is JSON null, which dumps as the bare word; the record is printed to tell
    // which case failed.
    EXPECT_EQ(snapshot["save"].dump(), c.save ? R"({"owner":"account-1"})" : "null") << c.record;
  }
}

// Each value differs from the one a fresh rig gives, so a snapshot that ignored the state would
// fail.
TEST(StatusSnapshot, TabLinkAndRoomAsTheyStand) {
  const Rig rig;
  rig.state->tab = true;
  rig.state->link.note = "Quorin did not approve this computer (403).";
  rig.state->link.running = true;
  // Set directly, with no room steps run: only the reporting of the phase is tested.
  rig.state->room->state.phase = room::RoomPhase::confirming;
  const nlohmann::json snapshot = rig.snapshot();
  EXPECT_EQ(snapshot["tab"], "games");
  EXPECT_EQ(snapshot["link"].dump(),
            R"({"note":"Quorin did not approve this computer (403).","running":true})");
  EXPECT_EQ(snapshot["room"]["phase"], "confirming");
}

// An unset and an empty product name both give "Quorin", while any other name, such as "Quorin
// Beta", is kept.
TEST(StatusSnapshot, UpdatesAndProductNameForms) {
  struct Case {
    std::optional<std::string> product;
    bool feed;
    bool certificate;
    std::string product_name;
    std::string updates;
  };
  const Case cases[] = {
      {"Quorin", false, false, "Quorin", R"({"configured":false})"},
      {std::nullopt, true, false, "Quorin", R"({"configured":true,"fixture":false})"},
      {"", true, true, "Quorin", R"({"configured":true,"fixture":true})"},
      {"Quorin Beta", false, false, "Quorin Beta", R"({"configured":false})"},
  };
  for (const Case& c : cases) {
    // Feed and certificate are read only at construction, so each case needs its own rig.
    const Rig rig(c.product, c.feed, c.certificate);
    const nlohmann::json app = rig.snapshot()["app"];
    EXPECT_EQ(app["productName"], c.product_name);
    EXPECT_EQ(app["updates"].dump(), c.updates);
  }
}

}  // namespace
}  // namespace quorin::app
