/*
 * Everything the application shares is built here once, in an order where each step feeds the
 * next. The command line picks fixture or service mode, and the chosen Mode carries all that
 * differs between them, so most later steps need not ask which one it is. The data folder is made
 * private before the settings are loaded and the games are opened. The App object is created only
 * after the last step that can return an error, so a caller never receives a half-filled one.
 */
#include "main/app_state.h"

#include <utility>
#include <variant>

#include "framework/context.h"
#include "framework/paths.h"
#include "main/desktop_threads.h"
#include "quorin/build_settings.h"
#include "quorin/games/fixture.h"
#include "quorin/games/session_store.h"
#include "quorin/platform/private_folder.h"

namespace quorin::app {
namespace {

#if defined(_WIN32)
constexpr char kPlayerFile[] = "quorin-player.exe";
#else
constexpr char kPlayerFile[] = "quorin-player";
#endif

std::string data_folder_message(const platform::OsError& error) {
  return "Could not make the data folder private (" + platform::os_error_text(error) + ").";
}

// What the chosen mode decides.
struct Mode {
  // Service mode stores the addresses here and fixture mode the whole fixture; the value is moved
  // on to open_games.
  std::variant<games::ServiceEndpoints, games::Fixture> endpoints;
  // Empty only in fixture mode, when the fixture names no updates address.
  std::optional<QUrl> feed;
  // Goes with the feed: fixture mode sets it only together with an updates address, and service
  // mode leaves it empty.
  std::optional<std::string> certificate;
  std::filesystem::path data_folder;
  // Service mode keeps this default and the next one; fixture mode overwrites both.
  std::chrono::seconds first_check_delay{20};
  bool install_updates = true;
  std::string session_user;
  std::string website;
  std::optional<std::string> gateway_host;
  std::optional<std::string> website_certificate;  // fixture mode: the web engine accepts it
  std::optional<std::uint16_t> debug_port;
};

Result<Mode, std::string> fixture_mode(const std::filesystem::path& folder,
                                       const std::filesystem::path& local_data) {
  games::Fixture fixture = QUORIN_TRY(games::load_fixture(folder));
  Mode mode;
  // Without an updates address both feed and certificate stay empty, even if the fixture has a
  // certificate. The website's certificate below is set regardless of this.
  if (fixture.updates) {
    mode.feed = QUORIN_TRY(updates::check_update_address(*fixture.updates));
    mode.certificate = fixture.certificate;
  }
  // The fallback is a subfolder of the application's local data, while service mode uses that
  // folder itself, so the two modes do not share their files directly.
  mode.data_folder = fixture.data ? *fixture.data : local_data / "fixture-mode";
  mode.first_check_delay = first_check_delay(fixture.update_check_delay);
  mode.install_updates = fixture.install_updates;
  // Differs from the name used in service mode, so under the same identifier each mode asks for a
  // session entry of its own.
  mode.session_user = "fixture-client-session";
  mode.website = fixture.website.value_or(default_website_address());
  mode.website_certificate = fixture.certificate;
  mode.debug_port = fixture.debug_port;
  // Must stay the last use of the fixture, since its fields are read above and the move empties
  // it.
  mode.endpoints = std::move(fixture);
  return mode;
}

// Leaves debug_port and website_certificate empty; the gateway host is set only in this mode.
Result<Mode, std::string> service_mode(const std::filesystem::path& local_data) {
  Mode mode;
  mode.endpoints = games::ServiceEndpoints{service_origin(), service_api_base()};
  mode.feed = QUORIN_TRY(updates::compiled_feed_address(compiled_feed_text()));
  mode.data_folder = local_data;
  mode.session_user = "client-session";
  mode.website = default_website_address();
  mode.gateway_host = std::string(build::kGatewayHost);
  return mode;
}

}  // namespace

// Takes just what the two update members need at construction; build_app_state assigns the other
// fields afterwards.
App::App(updates::UpdateSettings feed_settings, updates::UpdateStatus initial_status,
         updates::UpdateStatusSink publish)
    : update_settings(std::move(feed_settings)),
      update_status(std::move(initial_status), std::move(publish)) {}

std::string service_origin() {
  return std::string("https://") + build::kWebHost;
}

std::string service_api_base() {
  return service_origin() + "/quorin/client/api/";
}

std::string compiled_feed_text() {
  return std::string("https://") + build::kWebHost + "/downloads/quorin/windows/latest.json";
}

std::string default_website_address() {
  return service_origin() + "/quorin/";
}

Result<std::shared_ptr<App>, std::string> build_app_state(const framework::AppHandle& app,
                                                          const CommandLine& command_line) {
  const framework::Config& config = app.context().config;
  const std::string& identifier = config.identifier;

  const std::filesystem::path local_data = QUORIN_TRY(framework::local_data_dir()) / identifier;
  const std::filesystem::path resources = QUORIN_TRY(framework::resource_dir());

  // Refused before either mode is built, so a wrong command line loads no fixture.
  if (!command_line.fixture && command_line.automation) {
    return unexpected(std::string("Automation runs only in fixture mode."));
  }
  Mode mode = QUORIN_TRY(command_line.fixture ? fixture_mode(*command_line.fixture, local_data)
                                              : service_mode(local_data));

  auto website = QUORIN_TRY(website::new_website(mode.website, mode.gateway_host, mode.data_folder,
                                                 mode.website_certificate));

  std::optional<std::filesystem::path> webview_folder;
  std::optional<std::string> webview_args;
  // In service mode both values stay empty. In fixture mode the engine's data goes under the
  // mode's data folder, and a debug port of 9222, for example, ends the argument text with "9222".
  if (command_line.fixture) {
    webview_folder = mode.data_folder / "webview";
    if (mode.debug_port) {
      webview_args = kWebviewArgumentsPrefix + std::to_string(*mode.debug_port);
    }
  }

  // Before its first file: a folder that others can read would also let them lock the store and
  // the room for ever. One made by an earlier build is tightened here.
  if (auto made = platform::make_private_data_folder(mode.data_folder); !made) {
    return unexpected(data_folder_message(made.error()));
  }

  // The same version text goes to the settings and to the update settings, so both work from one
  // value.
  const std::string version = app.context().package_info.version.to_string();
  Settings settings = load_settings(mode.data_folder, version);

  const std::string edition = updates::edition_for_identifier(identifier);
  updates::NewUpdateSettings update =
      updates::new_update_settings(mode.feed, mode.certificate, edition, version);

  const std::filesystem::path shipped_pack = resources / "packs" / "room";
  const std::filesystem::path player = resources / "player" / kPlayerFile;

  // Identifier and session user together select the entry, which is how the modes are kept apart
  // here.
  auto session_store = QUORIN_TRY(games::open_session_entry(identifier, mode.session_user));

  games::GamesConfig games_config;
  // From here on mode.endpoints is moved from and must not be read; the other fields of mode are
  // still needed below.
  games_config.endpoints = std::move(mode.endpoints);
  // Copied rather than moved, because the state takes the same folder further down.
  games_config.data_folder = mode.data_folder;
  games_config.shipped_pack_folder = shipped_pack;
  games_config.player_exe = player;
  games_config.trusted_keys = build::kPackKeys;
  games_config.session_store = std::move(session_store);
  // The credential store answers over D-Bus: the session is read on the session check's thread,
  // which uses it first, and never holds up the window on the main thread.
  games_config.session_load = games::SessionLoad::on_first_use;
  auto games = QUORIN_TRY(games::open_games(std::move(games_config)));

  // No step from here on returns an error. The update status gets its sink at construction, so it
  // can publish from the start.
  auto state = std::make_shared<App>(std::move(update.settings), std::move(update.status),
                                     updates::app_update_sink(app));
  state->webview_folder = std::move(webview_folder);
  state->webview_args = std::move(webview_args);
  state->first_check_delay = mode.first_check_delay;
  state->data_folder = mode.data_folder;
  state->games = std::move(games);
  state->room = room::new_room(app);
  state->website = std::move(website);
  state->settings = std::move(settings);
  state->fixture = command_line.fixture.has_value();
  state->install_updates = mode.install_updates;
  state->automation = command_line.automation.has_value();
  return state;
}

}  // namespace quorin::app
