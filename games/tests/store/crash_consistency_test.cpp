// Kills a process with SIGKILL in the middle of installs, commits, switches and refusals, at every
// file-system step and at random moments, then checks that the store it leaves behind opens,
// verifies and keeps working. SIGKILL leaves the page cache intact, so this shows the order of
// the steps, not the flushes that a power loss would need.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <string>

#include "quorin/games/file_byte_stream.h"
#include "quorin/games/pack_store.h"
#include "quorin/games/pack_versions.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"
#include "store/store_fixture.h"
#include "testing/killed_run.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;

bool download(const PackStore& store, const fs::path& source) {
  auto lock = lock_store(store);
  auto envelope = read_envelope(source / "envelope.json", kMaxEnvelopeBytes);
  if (!lock || !envelope) return false;
  auto manifest = verify_envelope(store.keys, *envelope);
  if (!manifest) return false;
  auto file = platform::open_for_reading(source / manifest->file);
  if (!file) return false;
  FileByteReader reader(*file);
  auto staged = install_pack(store, *envelope, reader);
  if (!staged) return false;
  return commit_install(store, *lock, std::move(staged).value(), kSourceDownloaded).has_value();
}

// Every kind of change the store makes, one after another.
bool run_scenario(const fs::path& data, const fs::path& sources) {
  auto store = open_store(data / "packs", store_testing::test_keys(), room_player_profile());
  if (!store) return false;
  if (install_shipped_pack(*store, sources / "1").value_or(std::nullopt) != 1u) return false;
  if (!download(*store, sources / "2")) return false;
  if (!use_previous(*store) || !use_previous(*store)) return false;
  if (!download(*store, sources / "3")) return false;
  {
    auto lock = lock_store(*store);
    if (!lock) return false;
    if (!reject_pack(*store, *lock, 4, {RejectionKind::failed_to_start, "it crashed"})) {
      return false;
    }
  }
  return install_shipped_pack(*store, sources / "5").value_or(std::nullopt) == 5u;
}

class CrashConsistency : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint64_t version : {1, 2, 3, 5, 6}) {
      testing::SignedPackOptions options;
      options.version = version;
      options.label = "Room " + std::to_string(version);
      // One pack of several pieces, so that a kill can land inside its copy.
      options.pack.size = version == 3 ? 200'000 : 4096;
      testing::write_signed_pack(sources() / std::to_string(version), options);
    }
  }

  fs::path sources() const { return temp_ / "sources"; }
  fs::path data() const { return temp_ / "data"; }

  // Runs the scenario in a child, killed right after step `kill_at` (0: never).
  testing::KilledRun run_child(long kill_at) {
    return testing::run_killed_after_step([&] { return run_scenario(data(), sources()); }, kill_at);
  }

  // The store a killed process left: state.json absent or readable, current and previous intact,
  // incoming emptied on open, and still able to take a new version.
  void expect_recovered(const std::string& trace) {
    SCOPED_TRACE(trace);
    fs::path root = data() / "packs" / "room";
    if (fs::exists(root / "state.json")) {
      auto text = platform::read_whole_file(root / "state.json", kMaxStateFileBytes);
      ASSERT_TRUE(text);
      auto parsed = parse_state(*text);
      ASSERT_TRUE(parsed) << parsed.error();
    }
    auto store = open_store(data() / "packs", store_testing::test_keys(), room_player_profile());
    ASSERT_TRUE(store);
    EXPECT_TRUE(fs::is_empty(root / "incoming"));
    State state = read_state(*store);
    for (auto version : {state.current, state.previous}) {
      if (!version) continue;
      auto verified = verify_stored_version(*store, *version);
      EXPECT_TRUE(verified) << *version << ": " << rejection_sentence(verified.error());
    }
    auto next = install_shipped_pack(*store, sources() / "6");
    ASSERT_TRUE(next) << rejection_sentence(next.error());
    EXPECT_EQ(*next, 6u);
    EXPECT_TRUE(verify_current(*store));
  }

  testing::TempFolder temp_;
};

TEST_F(CrashConsistency, AKillAtAnyStepLeavesAStoreThatOpensAndVerifies) {
  const testing::KilledRun clean = run_child(0);
  ASSERT_TRUE(WIFEXITED(clean.status) && WEXITSTATUS(clean.status) == 0);
  const long total_steps = clean.steps;
  ASSERT_GT(total_steps, 50);
  RecordProperty("kill_points", static_cast<int>(total_steps));

  for (long step = 1; step <= total_steps; ++step) {
    fs::remove_all(data());
    const int status = run_child(step).status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << step;
    expect_recovered("killed after step " + std::to_string(step) + " of " +
                     std::to_string(total_steps));
    if (HasFatalFailure()) return;
  }
}

TEST_F(CrashConsistency, AKillAtARandomMomentLeavesAStoreThatOpensAndVerifies) {
  auto started = std::chrono::steady_clock::now();
  const int clean = run_child(0).status;
  ASSERT_TRUE(WIFEXITED(clean) && WEXITSTATUS(clean) == 0);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, span);
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all(data());
    const long wait = delay(random);
    const int status = testing::run_killed_after([&] { return run_scenario(data(), sources()); },
                                                 std::chrono::microseconds(wait));
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == testing::kWorkFailed);
    expect_recovered("run " + std::to_string(run) + ", killed after " + std::to_string(wait) +
                     " us");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quorin::games
