// The updater service against the real fixture server: feed checks with each outcome, the
// installer streamed into its private folder with each refusal and each failing step of its file,
// cancels (on a slow disk, during the transfer and after its last byte), and the hand-over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "file_step_log.h"
#include "published_release.h"
#include "quorin/build_settings.h"
#include "quorin/platform/file_system.h"
#include "quorin/platform/lock_file.h"
#include "testing/fixture_server.h"
#include "testing/temp_folder.h"
#include "updates/updater/update_client.h"

namespace quorin::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using release_testing::ReleaseSpec;

UpdateClientOptions options_for(const testing::FixtureServer& server, const fs::path& data,
                                std::chrono::milliseconds timeout = 10s) {
  UpdateClientOptions options;
  options.pubkey = build::kUpdaterPubkey;
  options.current_version = "0.2.0";
  options.endpoint = release_testing::feed_url(server.port());
  options.timeout = timeout;
  options.certificate = server.certificate();
  options.data_folder = data;
  return options;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

bool has_install_folders(const fs::path& data) {
  std::error_code error;
  return fs::exists(data / "update", error) && !fs::is_empty(data / "update", error);
}

// Whether the lock file's lock is free, or becomes free within `limit`.
bool wait_until_free(const fs::path& lock, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto probe = platform::open_lock_file(lock);
    if (probe && probe->try_lock().value_or(false)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class UpdaterFixture : public ::testing::Test {
 protected:
  UpdateClient updater(std::chrono::milliseconds timeout = 10s) {
    auto built = build_update_client(options_for(server, temp / "data", timeout));
    EXPECT_TRUE(built) << built.error().text;
    return std::move(built).value();
  }
  OfferedRelease offered() {
    auto checked = updater().check();
    EXPECT_TRUE(checked && *checked) << (checked ? "nothing offered" : checked.error().text);
    return **checked;
  }
  std::string publish(ReleaseSpec spec = {}) {
    return release_testing::publish_release(server.folder(), server.port(), spec);
  }
  void script(nlohmann::json answer) { server.script(answer); }
  // The installer's next answer sent `bytes` at a time, `pause` apart.
  void pace_installer(int bytes, std::chrono::milliseconds pause) {
    script({{"method", "GET"},
            {"path", "/updates/installers/quorin-setup-0.3.0"},
            {"bodyFile", "updates/installers/quorin-setup-0.3.0"},
            {"chunkBytes", bytes},
            {"chunkDelayMs", pause.count()},
            {"contentType", "application/octet-stream"}});
  }

  testing::TempFolder temp;
  testing::FixtureServer server;
};

TEST_F(UpdaterFixture, BuildingRefusesAnInsecureEndpointAndABadKey) {
  UpdateClientOptions options = options_for(server, temp / "data");
  options.endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/updates/latest.json";
  auto built = build_update_client(options);
  ASSERT_FALSE(built);
  EXPECT_EQ(
      update_error_message(built.error()),
      "The update could not be prepared: the update endpoint must use https: " + options.endpoint);
  options = options_for(server, temp / "data");
  options.pubkey = "RWQ=";
  built = build_update_client(options);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().text, "the updater's public key is not a minisign public key");
}

TEST_F(UpdaterFixture, ACheckAnswersEachOutcomeOfTheFeed) {
  auto nothing = updater().check();
  EXPECT_TRUE(nothing && !*nothing) << "no feed published: 204";

  publish({.version = "0.2.0"});
  nothing = updater().check();
  EXPECT_TRUE(nothing && !*nothing) << "the running version";

  const std::string signature = publish();
  const auto offered = updater().check();
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ(**offered,
            (OfferedRelease{"0.3.0", "Faster rooms.", 1738324800,
                            release_testing::installer_url(server.port(), "quorin-setup-0.3.0"),
                            signature}));
  const auto log = server.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["accept"], "application/json");
  EXPECT_EQ(log.back()["userAgent"], "quorin-updater/1");

  struct Case {
    const char* name;
    nlohmann::json script;
    UpdaterErrorKind kind;
  };
  const Case cases[] = {
      {"404", {{"status", 404}, {"json", {{"error", "gone"}}}}, UpdaterErrorKind::no_valid_release},
      {"500", {{"status", 500}}, UpdaterErrorKind::no_valid_release},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, UpdaterErrorKind::other},
      {"oversize",
       {{"status", 200}, {"body", "{}"}, {"padTo", 1024 * 1024 + 1}},
       UpdaterErrorKind::other},
      {"cut body",
       {{"status", 200}, {"body", std::string(4000, ' ')}, {"cut", true}},
       UpdaterErrorKind::transfer},
  };
  for (const Case& c : cases) {
    nlohmann::json answer = c.script;
    answer["method"] = "GET";
    answer["path"] = "/updates/latest.json";
    script(answer);
    const auto checked = updater().check();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().kind, c.kind) << c.name << ": " << checked.error().text;
  }
}

TEST_F(UpdaterFixture, AFeedThatDoesNotAnswerInTimeIsATimeOut) {
  script({{"method", "GET"}, {"path", "/updates/latest.json"}, {"delayMs", 3000}});
  const auto checked = updater(1s).check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(update_error_message(checked.error()),
            "The update download took too long. Check the connection, then try again.");
}

TEST_F(UpdaterFixture, NothingListeningIsUnreachable) {
  const UpdateClientOptions options = options_for(server, temp / "data");
  server.stop();
  auto built = build_update_client(options);
  ASSERT_TRUE(built);
  const auto checked = built->check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(update_error_message(checked.error()),
            "Quorin could not reach the update service. Check the connection, then try again.");
}

TEST_F(UpdaterFixture, TheInstallerStreamsIntoAPrivateFolderAndVerifies) {
  const std::string bytes(300 * 1024, 'q');
  publish({.installer_bytes = bytes});
  const OfferedRelease release = offered();
  std::uint64_t pieces = 0;
  std::optional<std::uint64_t> total;
  const DownloadOutcome outcome = updater().download(
      release, {[&](std::uint64_t length, std::optional<std::uint64_t> announced) {
                  pieces += length;
                  total = announced;
                },
                [] { return false; }});
  ASSERT_EQ(outcome.end, DownloadEnd::downloaded) << outcome.error->text;
  const VerifiedInstaller& installer = *outcome.installer;
  EXPECT_EQ(installer.size, bytes.size());
  EXPECT_EQ(pieces, bytes.size());
  EXPECT_EQ(total, bytes.size());
  EXPECT_EQ(installer.folder.installer().parent_path().parent_path(), temp / "data" / "update");
  EXPECT_TRUE(installer.folder.folder().filename().string().starts_with("install-"));
  EXPECT_EQ(mode_of(temp / "data" / "update"), 0700u);
  EXPECT_EQ(mode_of(installer.folder.installer()), 0700u);
  EXPECT_EQ(testing::read_file(installer.folder.installer()), bytes);
  const auto log = server.requests();
  EXPECT_EQ(log.back()["path"], "/updates/installers/quorin-setup-0.3.0");
  EXPECT_EQ(log.back()["accept"], "application/octet-stream");
  EXPECT_EQ(log.back()["userAgent"], "quorin-updater/1");
}

TEST_F(UpdaterFixture, ARefusedDownloadLeavesNoFileBehind) {
  const std::string path = "/updates/installers/quorin-setup-0.3.0";
  struct Case {
    const char* name;
    ReleaseSpec release;
    nlohmann::json script;  // null: the published installer as it is
    std::string message;
  };
  const Case cases[] = {
      {"404", {.installer_name = "elsewhere"}, nullptr, ""},
      {"599",
       {},
       {{"status", 599}, {"body", "no"}},
       "Quorin could not reach the update service. Check the connection, then try again. "
       "(Download request failed with status: 599 <unknown status code>)"},
      {"cut body", {}, {{"status", 200}, {"body", std::string(9000, 'x')}, {"cut", true}}, ""},
      {"another version",
       {.signed_version = "0.2.9"},
       nullptr,
       "The downloaded installer is not signed for this version of Quorin and was not installed. "
       "(the installer is signed for version 0.2.9, not 0.3.0)"},
      {"another body",
       {},
       {{"status", 200},
        {"body", "#!/bin/sh\nrm -rf ~\n"},
        {"contentType", "application/octet-stream"}},
       "The downloaded installer is not signed for this version of Quorin and was not installed. "
       "(the installer does not match its signature)"},
  };
  for (const Case& c : cases) {
    publish(c.release);
    OfferedRelease release = offered();
    if (std::string(c.name) == "404") {
      release.url = release_testing::installer_url(server.port(), "missing");
    }
    if (!c.script.is_null()) {
      nlohmann::json answer = c.script;
      answer["method"] = "GET";
      answer["path"] = path;
      script(answer);
    }
    const DownloadOutcome outcome = updater().download(release, {});
    ASSERT_EQ(outcome.end, DownloadEnd::failed) << c.name;
    if (std::string(c.name) == "404") {
      EXPECT_EQ(update_error_message(*outcome.error),
                "Quorin could not reach the update service. Check the connection, then try again. "
                "(Download request failed with status: 404 Not Found)");
    } else if (std::string(c.name) == "cut body") {
      EXPECT_EQ(outcome.error->kind, UpdaterErrorKind::transfer) << outcome.error->text;
    } else {
      EXPECT_EQ(update_error_message(*outcome.error), c.message) << c.name;
    }
    EXPECT_FALSE(has_install_folders(temp / "data")) << c.name;
  }
}

TEST_F(UpdaterFixture, AChunkedAnswerHasNoTotal) {
  const std::string bytes(200 * 1024, 'c');
  publish({.installer_bytes = bytes});
  const OfferedRelease release = offered();
  script({{"method", "GET"},
          {"path", "/updates/installers/quorin-setup-0.3.0"},
          {"bodyFile", "updates/installers/quorin-setup-0.3.0"},
          {"chunked", true},
          {"contentType", "application/octet-stream"}});
  bool any_total = false;
  std::uint64_t received = 0;
  const DownloadOutcome outcome =
      updater().download(release, {[&](std::uint64_t length, std::optional<std::uint64_t> total) {
                                     received += length;
                                     any_total = any_total || total.has_value();
                                   },
                                   {}});
  ASSERT_EQ(outcome.end, DownloadEnd::downloaded) << outcome.error->text;
  EXPECT_EQ(received, bytes.size());
  EXPECT_FALSE(any_total);
}

TEST_F(UpdaterFixture, ACancelBetweenPacedPiecesEndsTheTransferUnverified) {
  publish({.installer_bytes = std::string(8000, 'p')});
  const OfferedRelease release = offered();
  pace_installer(1000, 5000ms);
  std::atomic<bool> cancel{false};
  std::uint64_t received = 0;
  std::chrono::steady_clock::time_point first_piece;
  const DownloadOutcome outcome =
      updater().download(release, {[&](std::uint64_t length, std::optional<std::uint64_t>) {
                                     received += length;
                                     first_piece = std::chrono::steady_clock::now();
                                     cancel = true;
                                   },
                                   [&] { return cancel.load(); }});
  const auto took = std::chrono::steady_clock::now() - first_piece;
  EXPECT_EQ(outcome.end, DownloadEnd::cancelled);
  EXPECT_EQ(received, 1000u);
  EXPECT_LT(took, 4000ms) << "the cancel waited for the next piece";
  EXPECT_FALSE(has_install_folders(temp / "data"));
}

TEST_F(UpdaterFixture, ACancelSetBeforeTheDownloadReadsNothing) {
  publish();
  const OfferedRelease release = offered();
  server.clear_requests();
  const DownloadOutcome outcome = updater().download(release, {{}, [] { return true; }});
  EXPECT_EQ(outcome.end, DownloadEnd::cancelled);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(has_install_folders(temp / "data"));
}

// The exit's end of the running downloads: a download between two pieces stops and its folder
// is gone by the time the wait for it returns; one asked for afterwards never begins.
TEST_F(UpdaterFixture, TheExitEndsARunningDownloadAndRemovesItsFolder) {
  publish({.installer_bytes = std::string(8000, 'e')});
  const OfferedRelease release = offered();
  pace_installer(1000, 30000ms);
  UpdateClientOptions options = options_for(server, temp / "data");
  options.downloads = std::make_shared<RunningDownloads>();
  auto built = build_update_client(options);
  ASSERT_TRUE(built);
  std::atomic<bool> receiving{false};
  DownloadOutcome outcome;
  std::thread download([&] {
    outcome = built->download(
        release, {[&](std::uint64_t, std::optional<std::uint64_t>) { receiving = true; }, {}});
  });
  for (int i = 0; i < 500 && !receiving; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(receiving);
  EXPECT_TRUE(has_install_folders(temp / "data"));
  options.downloads->ask_all_to_end();
  EXPECT_TRUE(options.downloads->wait_until_ended(std::chrono::steady_clock::now() + 2s));
  EXPECT_FALSE(has_install_folders(temp / "data")) << "still there when the wait returned";
  download.join();
  EXPECT_EQ(outcome.end, DownloadEnd::cancelled);

  server.clear_requests();
  EXPECT_EQ(built->download(release, {}).end, DownloadEnd::cancelled);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(has_install_folders(temp / "data"));
}

// A failing disk: one step of the installer's file answers an input/output error, once.
struct FailingStep {
  platform::FileStep step;
  std::size_t nth;  // of its kind
};
FailingStep failing;
testing::FileStepLog failing_steps;

std::optional<platform::OsError> fail_once(platform::FileStep step) {
  std::lock_guard lock(failing_steps.mutex);
  if (failing_steps.begin(step) == failing.nth && step == failing.step) {
    return platform::os_error(EIO);
  }
  return std::nullopt;
}

// Each step that fails fails the download with its writing error: the folder is gone and nothing
// was verified, so nothing can be started. A write-back error in particular is reported once and
// then no longer by the flush after it.
TEST_F(UpdaterFixture, AStepOfTheFileThatFailsFailsTheDownload) {
  using platform::FileStep;
  // 7 MiB: the write-back is begun at 2, 4 and 6 MiB and waited for at 4 and 6, and the only
  // flush is the last one (the writer flushes every 8 MiB).
  publish({.installer_bytes = std::string(std::size_t{7} << 20, 'd')});
  const OfferedRelease release = offered();
  struct Case {
    const char* name;
    FailingStep failing;
  };
  const Case cases[] = {
      {"the write-back's wait in the middle", {FileStep::write_back_wait, 1}},
      {"a start of the write-back", {FileStep::write_back_start, 2}},
      {"a write", {FileStep::write, 10}},
      {"the last flush", {FileStep::flush, 1}},
  };
  const std::string folders = (temp / "data" / "update").string() + "/install-";
  for (const Case& c : cases) {
    failing = c.failing;
    failing_steps.clear();
    DownloadOutcome outcome;
    {
      platform::testing::FileStepCheckScope check(fail_once);
      outcome = updater().download(release, {});
    }
    {
      std::lock_guard lock(failing_steps.mutex);
      ASSERT_GE(failing_steps.count(c.failing.step), c.failing.nth) << c.name << ": never taken";
    }
    EXPECT_EQ(outcome.end, DownloadEnd::failed) << c.name;
    EXPECT_FALSE(has_install_folders(temp / "data")) << c.name;
    if (outcome.end != DownloadEnd::failed) continue;
    EXPECT_FALSE(outcome.installer) << c.name;
    const std::string& text = outcome.error->text;
    EXPECT_TRUE(text.starts_with("writing " + folders)) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with("/quorin-installer failed: Input/output error (os error 5)"))
        << c.name << ": " << text;
    EXPECT_EQ(update_error_message(*outcome.error), "The update could not be prepared: " + text)
        << c.name;
  }
}

// The sockets this process holds: the transfer's connection and its own are gone once it has
// returned.
std::size_t open_sockets() {
  std::size_t count = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;
    if (fs::read_symlink(entry.path(), gone).string().starts_with("socket:")) ++count;
  }
  return count;
}

// A disk that takes 30 ms a write. Its first write waits until the download has read the cancel,
// so that the writer's blocks are all queued behind it, whatever the machine's pace, and the
// transfer waits for a free block inside its callback, where only that wait can read the cancel
// (within 100 ms), as the wait for the last blocks must after the transfer. One that never reads
// it there holds the writer until the event's bound.
struct SlowDisk {
  testing::FileStepLog steps;
  bool cancel = false;                 // steps.mutex
  std::optional<std::size_t> seen;     // steps.mutex: steps begun when the cancel was read
  std::optional<std::string> ran_out;  // steps.mutex: why an event never came
};
SlowDisk slow;

std::optional<platform::OsError> slow_step(platform::FileStep step) {
  {
    std::unique_lock lock(slow.steps.mutex);
    slow.steps.begin(step);
    if (step != platform::FileStep::write) return std::nullopt;
    if (!slow.ran_out && !slow.steps.wait(lock, [] { return slow.seen.has_value(); })) {
      slow.ran_out = slow.cancel ? "the cancel was not read while the writer was behind"
                                 : "the cancel never came, or nothing read it";
    }
  }
  std::this_thread::sleep_for(30ms);
  return std::nullopt;
}

// During the transfer the cancel comes once 14 blocks of 256 KiB have arrived (a piece is at most
// two blocks, so none has waited for a free block yet), and the writer's sixteen blocks are filled
// right after. After the transfer it comes at the first reading once every byte has arrived and
// the transfer's sockets are closed: the sixteen blocks (the last one short, published by the
// end of the download) are queued then, and the first still waits for the cancel to be read.
TEST_F(UpdaterFixture, ACancelOnASlowDiskWritesAtMostTheBlockInFlight) {
  using platform::FileStep;
  constexpr std::uint64_t kWriterBlock = 256 * 1024;
  struct Case {
    const char* name;
    std::uint64_t size;
    bool after_the_transfer;
  };
  const Case cases[] = {
      {"during the transfer", 32 * kWriterBlock, false},
      {"after the transfer", 15 * kWriterBlock + 1000, true},
  };
  for (const Case& c : cases) {
    publish({.installer_bytes = std::string(c.size, 's')});
    const OfferedRelease release = offered();
    slow.steps.clear();
    {
      std::lock_guard lock(slow.steps.mutex);
      slow.cancel = false;
      slow.seen.reset();
      slow.ran_out.reset();
    }
    const std::size_t sockets = open_sockets();
    std::uint64_t received = 0;
    DownloadHooks hooks;
    hooks.on_piece = [&](std::uint64_t length, std::optional<std::uint64_t>) {
      received += length;
      std::lock_guard lock(slow.steps.mutex);
      if (!c.after_the_transfer && received >= 14 * kWriterBlock) slow.cancel = true;
      slow.steps.changed.notify_all();
    };
    hooks.cancelled = [&] {
      std::lock_guard lock(slow.steps.mutex);
      if (c.after_the_transfer && received == c.size && open_sockets() == sockets) {
        slow.cancel = true;
      }
      if (slow.cancel && !slow.seen) {
        slow.seen = slow.steps.steps.size();
        slow.steps.changed.notify_all();
      }
      return slow.cancel;
    };
    DownloadOutcome outcome;
    {
      platform::testing::FileStepCheckScope check(slow_step);
      outcome = updater().download(release, hooks);
    }
    EXPECT_EQ(outcome.end, DownloadEnd::cancelled) << c.name;
    EXPECT_FALSE(has_install_folders(temp / "data")) << c.name;
    std::lock_guard lock(slow.steps.mutex);
    EXPECT_FALSE(slow.ran_out) << c.name << ": " << *slow.ran_out;
    ASSERT_TRUE(slow.seen) << c.name << ": the cancel was never read";
    const auto after = slow.steps.steps.begin() + static_cast<std::ptrdiff_t>(*slow.seen);
    EXPECT_LE(std::count(after, slow.steps.steps.end(), FileStep::write), 1)
        << c.name << ": queued blocks written after the cancel";
    EXPECT_EQ(std::count(after, slow.steps.steps.end(), FileStep::flush), 0)
        << c.name << ": a flush began after the cancel";
  }
}

TEST_F(UpdaterFixture, TheStartedInstallerRunsDetachedWithPassive) {
  const fs::path record = temp / "installer-ran";
  const fs::path release = temp / "installer-may-end";
  struct EndInstaller {
    fs::path release;
    ~EndInstaller() { testing::write_file(release, "end"); }
  } end_installer{release};
  publish({.installer_bytes = release_testing::recording_installer(record, release)});
  const UpdateClient service = updater();
  DownloadOutcome outcome = service.download(offered(), {});
  ASSERT_EQ(outcome.end, DownloadEnd::downloaded) << outcome.error->text;
  const fs::path folder = outcome.installer->folder.folder();
  ASSERT_TRUE(service.start_installer(*outcome.installer));
  ASSERT_TRUE(testing::wait_for_path(record, 10s));
  const auto ran = release_testing::read_installer_record(record);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->arguments, "--passive");
  EXPECT_EQ(ran->session, ran->pid) << "its own session";
  EXPECT_EQ(ran->parent, getpid());
  outcome.installer.reset();
  EXPECT_TRUE(fs::exists(folder / "quorin-installer")) << "a started installer's folder is kept";

  // The installer holds the folder's lock while it runs, until it is told to end: another
  // attempt meanwhile leaves the folder.
  publish({.installer_bytes = "\x7f"
                              "ELF but not really"});
  outcome = service.download(offered(), {});
  ASSERT_EQ(outcome.end, DownloadEnd::downloaded);
  EXPECT_TRUE(fs::exists(folder / "quorin-installer")) << "removed while its installer ran";
  ASSERT_FALSE(fs::exists(record.string() + ".after")) << "the installer ended before the check";
  testing::write_file(release, "end");
  ASSERT_TRUE(testing::wait_for_path(record.string() + ".after", 10s)) << "the installer runs on";
  ASSERT_TRUE(wait_until_free(folder / ".lock", 15s)) << "the installer kept its lock";

  // The next attempt clears the folders of earlier ones.
  outcome = service.download(offered(), {});
  ASSERT_EQ(outcome.end, DownloadEnd::downloaded);
  EXPECT_FALSE(fs::exists(folder));
  const auto started = service.start_installer(*outcome.installer);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text, "starting " + outcome.installer->folder.installer().string() +
                                      " failed: Exec format error (os error 8)");
}

}  // namespace
}  // namespace quorin::updates
