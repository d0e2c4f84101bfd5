#include "framework/storage_release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include "testing/temp_folder.h"

namespace quorin::framework {
namespace {

using namespace std::chrono_literals;

// An engine's profile folder with its cookie database, open for writing until released.
class HeldStore {
 public:
  explicit HeldStore(const std::filesystem::path& folder) {
    testing::write_file(folder / "Cookies", "stored");
    file_.emplace(folder / "Cookies", std::ios::binary | std::ios::app);
  }
  void release() { file_.reset(); }

 private:
  std::optional<std::ofstream> file_;
};

TEST(StorageRelease, AnExitWaitsForTheEngineToLetGoButNotForAHungOne) {
  testing::TempFolder temp;
  testing::write_file(temp / "closed" / "Cookies", "stored");
  HeldStore hung(temp / "hung");
  HeldStore closing(temp / "closing");

  EXPECT_TRUE(wait_for_storage_release({}, 0ms));
  EXPECT_TRUE(wait_for_storage_release({temp / "closed", temp / "absent"}, 0ms));

  // Held past the limit: the wait gives up once the limit has passed, whatever else let go.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_storage_release({temp / "closed", temp / "hung"}, 100ms));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 5s);

  // Let go meanwhile, as the engine's own threads do: the wait ends then, not at the limit.
  started = std::chrono::steady_clock::now();
  std::thread engine([&] {
    std::this_thread::sleep_for(50ms);
    closing.release();
  });
  EXPECT_TRUE(wait_for_storage_release({temp / "closing"}, 60s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  engine.join();
}

}  // namespace
}  // namespace quorin::framework
