// The application state: the one record that the setup hook builds, that every command
// receives and that worker threads look up through the application handle. In automation mode it
// is never managed: the automation task owns it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app_handle.h"
#include "framework/webview_proxy.h"
#include "main/command_line.h"
#include "main/settings_file.h"
#include "quorin/games/games.h"
#include "quorin/platform/result.h"
#include "room/room.h"
#include "updates/update_settings.h"
#include "updates/update_status_cell.h"
#include "updates/updater/running_downloads.h"
#include "website/website.h"

namespace quorin::app {

// The device-link state; all absent or false at start.
struct LinkState {
  std::optional<std::string> note;            // the last device-link message; none after a link
  std::optional<std::string> linked_account;  // no automatic link is tried again for it
  bool running = false;                       // a device-link worker runs
  // Raised by every sign-out reset: a link started before it stores nothing and keeps no session.
  std::uint64_t resets = 0;
};

struct App {
  App(updates::UpdateSettings feed_settings, updates::UpdateStatus initial_status,
      updates::UpdateStatusSink publish);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Fixed after set-up unless a guard is named.
  updates::UpdateSettings update_settings;
  updates::UpdateStatusCell update_status;  // its own mutex
  std::optional<std::filesystem::path>
      webview_folder;                       // fixture mode: "webview" in the data folder
  std::optional<std::string> webview_args;  // fixture mode with a debugging port
  std::chrono::seconds first_check_delay{20};
  std::filesystem::path data_folder;  // settings, packs, saves and the update's install folders
  std::shared_ptr<games::Games> games;
  std::shared_ptr<room::Room> room;
  std::shared_ptr<website::Website> website;
  std::mutex settings_mutex;
  Settings settings;  // guarded by settings_mutex; unchanged after set-up
  std::mutex link_mutex;
  LinkState link;  // guarded by link_mutex
  bool fixture = false;
  bool install_updates = true;  // false stops an install after verification
  bool automation = false;
  // How long one question about the website tab's view waits for the main thread.
  std::chrono::milliseconds tab_read_limit = framework::kViewReadLimit;
  std::mutex tab_mutex;
  bool tab = false;  // guarded by tab_mutex; true = Games, false = the website
  // Changed only by exchange, so that one caller sees each change from false to true.
  std::atomic<bool> modal{false};
  std::atomic<bool> update_busy{false};
  std::atomic<bool> quitting{false};
  // A quit worker ran; one that found the installer hand-over's claim of `quitting` runs again
  // when the hand-over gives the claim back.
  std::atomic<bool> quit_asked{false};
  // The installer downloads that the exit ends; its own mutex.
  std::shared_ptr<updates::RunningDownloads> downloads =
      std::make_shared<updates::RunningDownloads>();
};

// The service's addresses, from the compiled web host.
std::string service_origin();
std::string service_api_base();
std::string compiled_feed_text();
std::string default_website_address();

inline constexpr char kWebviewArgumentsPrefix[] =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --remote-debugging-port=";

// Builds the state in its fixed order, stopping at the first set-up message (what was done
// before it stays done). Main thread, once, inside the setup hook.
Result<std::shared_ptr<App>, std::string> build_app_state(const framework::AppHandle& app,
                                                          const CommandLine& command_line);

}  // namespace quorin::app
