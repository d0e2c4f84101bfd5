// The installer's files on disk as a person leaves them: a download ended by Quit, the close
// button or an end signal takes its folder with it before the program has ended, and so does a
// Quit while the verified installer waits for the unsaved-work probe; one ended by SIGKILL goes
// at the next start; a handed-over installer's folder stays while the installer runs and goes at
// the first start after it has ended, also when the installer has started a copy of the
// application, which holds nothing of the folder; and another copy's start leaves the folder of
// a running download alone.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "published_release.h"
#include "quorin/platform/lock_file.h"
#include "quorin_run.h"
#include "testing/temp_folder.h"

namespace quorin::desktop_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uintmax_t kMiB = 1 << 20;
constexpr char kInstallerPath[] = "/updates/installers/quorin-setup-0.3.0";

class InstallFolderDesktop : public DesktopTest {
 protected:
  fs::path update_folder() const { return server.folder() / "data" / "update"; }

  // The install-* folders in the data folder.
  std::vector<fs::path> install_folders() const {
    std::vector<fs::path> folders;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(update_folder(), ignored)) {
      if (entry.path().filename().string().starts_with("install-")) {
        folders.push_back(entry.path());
      }
    }
    return folders;
  }

  // The release 0.3.0 with `installer` on the feed; no periodic check meanwhile.
  void publish(std::string installer, bool install) {
    release_testing::ReleaseSpec release;
    release.installer_bytes = std::move(installer);
    release_testing::publish_release(server.folder(), server.port(), release);
    release_testing::add_updates_to_fixture(
        server, {{"installUpdates", install}, {"updateCheckDelay", 3600}});
  }

  // The next download of the installer sends its first 1.25 MiB and holds the rest back.
  void hold_next_download() {
    server.script({{"method", "GET"},
                   {"path", kInstallerPath},
                   {"bodyFile", std::string("updates/installers/quorin-setup-0.3.0")},
                   {"chunkBytes", 1310720},
                   {"chunkDelayMs", 120000},
                   {"contentType", "application/octet-stream"}});
  }

  // As a person updates: the menu's update check, then "Update and restart" in the dialog.
  void update_from_the_menu() {
    choose_from_menu(0, {"Down", "Down", "Return"});
    ASSERT_TRUE(
        page_shows("document.getElementById('update-dialog').open && "
                   "document.getElementById('update-status').textContent",
                   "Quorin 0.3.0 is ready to install."));
    click_element("update-now");
  }

  // Once the first MiB of the held installer is in its file; the folder it is in.
  fs::path wait_for_partial_installer() {
    fs::path folder;
    EXPECT_TRUE(wait_until(
        [&] {
          for (const fs::path& candidate : install_folders()) {
            std::error_code error;
            if (fs::file_size(candidate / "quorin-installer", error) >= kMiB && !error) {
              folder = candidate;
              return true;
            }
          }
          return false;
        },
        20s))
        << "no partial installer appeared";
    return folder;
  }

  // The program started on a fixture whose installer download is held back part-way, and the
  // person's update begun; the folder of its partial installer.
  fs::path start_held_download() {
    hold_next_download();
    start();
    update_from_the_menu();
    return wait_for_partial_installer();
  }

  // Another copy of the application on the same data folder, in automation mode.
  int run_another_copy() {
    app::automation_testing::QuorinCommand command;
    command.arguments = {"--fixture", server.folder().string(), "--automation", "about"};
    command.data_home = session.data_home();
    return app::automation_testing::run_quorin(command).exit_code;
  }
};

TEST_F(InstallFolderDesktop, QuitCloseOrAnEndSignalDuringTheDownloadTakeItsFolder) {
  publish(std::string(3 * kMiB, 'i'), false);
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"quit",
       [this] {
         choose_from_menu(0, {"Up", "Return"});
       }},
      {"close", [this] { desk.request_close(main_window()); }},
      {"signal", [this] { signal(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(start_held_download().empty());
    if (std::string(c.name) == "quit") screenshot("downloading");
    c.end();
    EXPECT_EQ(wait_for_exit(15s), 0);
    EXPECT_TRUE(install_folders().empty()) << "the partial installer outlived the program";
  }
}

TEST_F(InstallFolderDesktop, AKilledDownloadsFolderGoesAtTheNextStart) {
  publish(std::string(3 * kMiB, 'k'), false);
  const fs::path folder = start_held_download();
  signal(SIGKILL);
  EXPECT_EQ(wait_for_exit(10s), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(folder));

  start();
  EXPECT_TRUE(wait_until([&] { return !fs::exists(folder); }, 10s))
      << "the next start left the killed download's folder";
  desk.request_close(main_window());
  EXPECT_EQ(wait_for_exit(15s), 0);
}

TEST_F(InstallFolderDesktop, AnotherCopysStartLeavesARunningDownloadsFolder) {
  publish(std::string(3 * kMiB, 's'), false);
  const fs::path folder = start_held_download();
  // What an attempt that nobody runs any more left.
  testing::write_file(update_folder() / "install-stale" / "quorin-installer", "partial");

  EXPECT_EQ(run_another_copy(), 0);
  EXPECT_FALSE(fs::exists(update_folder() / "install-stale")) << "the other copy cleaned nothing";
  std::error_code error;
  EXPECT_GE(fs::file_size(folder / "quorin-installer", error), kMiB)
      << "the other copy removed a running download's installer";
  EXPECT_TRUE(
      page_shows("__QUORIN__.core.invoke('app_update_status').then(function (s) {"
                 " return s.phase; })",
                 "downloading"));

  signal(SIGTERM);
  EXPECT_EQ(wait_for_exit(15s), 0);
  EXPECT_TRUE(install_folders().empty());
}

// The website's unsaved-work handler spins for 6 s, so the probe after the verification is held
// (up to its 5 s): the Quit finds the install confirming, its installer verified on disk.
TEST_F(InstallFolderDesktop, QuitWhileTheUnsavedWorkProbeIsHeldTakesTheVerifiedInstaller) {
  publish(std::string(2 * kMiB, 'v'), false);
  start();
  sign_in_on_website(run, server);
  ASSERT_TRUE(website_shows("location.assign('/quorin/?work=busy'), true", true));
  ASSERT_TRUE(website_shows("location.search + ' ' + document.readyState", "?work=busy complete"));
  update_from_the_menu();
  ASSERT_TRUE(
      page_shows("__QUORIN__.core.invoke('app_update_status').then(function (s) {"
                 " return s.phase; })",
                 "confirming"));
  ASSERT_EQ(install_folders().size(), 1u) << "no verified installer on disk";

  choose_from_menu(0, {"Up", "Return"});
  EXPECT_EQ(wait_for_exit(15s), 0);
  EXPECT_TRUE(install_folders().empty()) << "the verified installer outlived the program";
}

bool lock_is_free(const fs::path& lock) {
  auto probe = platform::open_lock_file(lock);
  return probe && probe->try_lock().value_or(false);
}

TEST_F(InstallFolderDesktop, AHandedOverInstallersFolderGoesOnceTheInstallerHasEnded) {
  const fs::path record = server.folder() / "installer-started";
  const fs::path release = server.folder() / "installer-may-end";
  struct EndInstaller {
    fs::path release;
    ~EndInstaller() { testing::write_file(release, "end"); }
  } end_installer{release};
  publish(release_testing::recording_installer(record, release), true);
  start();
  update_from_the_menu();
  EXPECT_EQ(wait_for_exit(30s), 0);
  ASSERT_TRUE(testing::wait_for_path(record, 10s)) << "the installer did not run";
  const std::vector<fs::path> folders = install_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path folder = folders.front();

  EXPECT_EQ(run_another_copy(), 0);
  EXPECT_TRUE(fs::exists(folder / "quorin-installer")) << "removed while the installer ran";

  testing::write_file(release, "end");
  EXPECT_TRUE(wait_until([&] { return lock_is_free(folder / ".lock"); }, 10s))
      << "the lock outlived the installer";
  EXPECT_EQ(run_another_copy(), 0);
  EXPECT_FALSE(fs::exists(folder)) << "the start after the installer's end left its folder";
}

// An installer that, once `go` exists, starts a copy of the application on `fixture`, as an
// installer starts the new version, writes its process id to `record` and ends.
std::string copying_installer(const fs::path& record, const fs::path& go, const fs::path& fixture) {
  return "#!/bin/sh\n"
         "while [ ! -e '" +
         go.string() + "' ]; do sleep 0.05; done\n'" + quorin_executable().string() +
         "' --fixture '" + fixture.string() + "' &\necho $! > '" + record.string() + ".tmp'\nmv '" +
         record.string() + ".tmp' '" + record.string() + "'\n";
}

// The descriptors of process `pid` that name something in `folder` (a removed file too).
std::vector<std::string> descriptors_in(long pid, const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(folder.string() + "/")) found.push_back(target);
  }
  return found;
}

// Whether process `pid`, which is not this one's child, has ended (a zombie has).
bool has_ended(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

TEST_F(InstallFolderDesktop, AnInstallersCopyOfTheApplicationHoldsNothingOfItsFolder) {
  const fs::path record = server.folder() / "copy-started";
  const fs::path go = server.folder() / "copy-may-start";
  long copy = 0;
  struct EndAll {
    fs::path go;
    long& copy;
    ~EndAll() {
      testing::write_file(go, "go");
      if (copy > 0) ::kill(static_cast<pid_t>(copy), SIGKILL);
    }
  } end_all{go, copy};
  publish(copying_installer(record, go, server.folder()), true);
  start();
  update_from_the_menu();
  EXPECT_EQ(wait_for_exit(30s), 0);
  const std::vector<fs::path> folders = install_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path folder = folders.front();

  // The first copy has ended: the installer starts the next one.
  testing::write_file(go, "go");
  ASSERT_TRUE(testing::wait_for_path(record, 10s)) << "the installer did not start the copy";
  copy = std::stol(testing::read_file(record));
  ASSERT_TRUE(desk.wait_for_window(static_cast<std::uint32_t>(copy), "Quorin", 60s))
      << "the copy's window did not come";
  EXPECT_EQ(descriptors_in(copy, folder), std::vector<std::string>())
      << "the copy holds the old folder";
  // The copy's own start may have removed it already, the installer having ended before.
  EXPECT_TRUE(
      wait_until([&] { return !fs::exists(folder) || lock_is_free(folder / ".lock"); }, 10s))
      << "the installer has ended, but its folder's lock is held";

  EXPECT_EQ(run_another_copy(), 0);
  EXPECT_FALSE(fs::exists(folder)) << "the start after the installer's end left its folder";
  ::kill(static_cast<pid_t>(copy), SIGTERM);
  EXPECT_TRUE(wait_until([&] { return has_ended(copy); }, 15s)) << "the copy did not end";
}

}  // namespace
}  // namespace quorin::desktop_testing
