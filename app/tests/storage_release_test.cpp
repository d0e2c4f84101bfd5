#include "framework/storage_release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "testing/temp_folder.h"

namespace quorin::framework {
namespace {

using namespace std::chrono_literals;

// An engine's profile folder with a file, its cookie database by default, open for writing
// until released.
class HeldStore {
 public:
  explicit HeldStore(const std::filesystem::path& folder,
                     const std::filesystem::path& file = "Cookies") {
    quorin::testing::write_file(folder / file, "stored");
    file_.emplace(folder / file, std::ios::binary | std::ios::app);
  }
  void release() { file_.reset(); }

 private:
  std::optional<std::ofstream> file_;
};

// A profile folder with no caches named.
ProfileStorage store(const std::filesystem::path& folder) {
  return {folder, {}};
}

TEST(StorageRelease, AnExitWaitsForTheEngineToLetGoButNotForAHungOne) {
  quorin::testing::TempFolder temp;
  quorin::testing::write_file(temp / "closed" / "Cookies", "stored");
  HeldStore hung(temp / "hung");
  HeldStore closing(temp / "closing");

  EXPECT_TRUE(wait_for_storage_release({}, 0ms));
  EXPECT_TRUE(wait_for_storage_release({store(temp / "closed"), store(temp / "absent")}, 0ms));

  // Held past the limit: the wait gives up once the limit has passed, whatever else let go.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_storage_release({store(temp / "closed"), store(temp / "hung")}, 100ms));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 5s);

  // Let go meanwhile, as the engine's own threads do: the wait ends then, not at the limit.
  started = std::chrono::steady_clock::now();
  std::thread engine([&] {
    std::this_thread::sleep_for(50ms);
    closing.release();
  });
  EXPECT_TRUE(wait_for_storage_release({store(temp / "closing")}, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  engine.join();
}

// The engine keeps its caches' files open past its shutdown: they do not hold the exit, the
// cookies beside them do.
TEST(StorageRelease, TheEngineCachesDoNotHoldTheExit) {
  quorin::testing::TempFolder temp;
  const std::filesystem::path profile = temp / "webview";
  HeldStore http_cache(profile, "cache/Cache/Cache_Data/index");
  HeldStore gpu_cache(profile, "GPUCache/index");
  HeldStore code_cache(profile, "Code Cache/js/index");
  EXPECT_TRUE(wait_for_storage_release({profile_storage(profile, profile / "cache")}, 0ms));

  HeldStore cookies(profile);
  EXPECT_FALSE(wait_for_storage_release({profile_storage(profile, profile / "cache")}, 0ms));
  cookies.release();
  // With its HTTP cache elsewhere, a folder named so in the profile is the profile's own.
  EXPECT_FALSE(wait_for_storage_release({profile_storage(profile, temp / "cache")}, 0ms));
}

}  // namespace
}  // namespace quorin::framework
