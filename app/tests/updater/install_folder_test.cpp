// Which install-* folders a start or a new install attempt removes: every one whose lock is free
// (an earlier attempt's, one left without a lock file, one whose download or installer has
// ended), none whose lock a running download or installer holds, and nothing that is not an
// install folder.
#include "updates/updater/install_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorin/platform/lock_file.h"
#include "testing/temp_folder.h"

namespace quorin::updates {
namespace {

namespace fs = std::filesystem;

bool lock_is_free(const fs::path& lock) {
  auto probe = platform::open_lock_file(lock);
  return probe && probe->try_lock().value_or(false);
}

TEST(InstallFolders, OnlyThoseWhoseLockIsFreeAreRemoved) {
  for (const bool by_attempt : {false, true}) {
    SCOPED_TRACE(by_attempt ? "a new install attempt" : "a start");
    testing::TempFolder data;
    const fs::path update = data.path() / "update";
    for (const char* name : {"install-earlier", "install-unlocked", "install-held", "other"}) {
      testing::write_file(update / name / "quorin-installer", "partial");
    }
    testing::write_file(update / "install-earlier" / ".lock", "");
    testing::write_file(update / "install-file", "not a folder");
    // Another handle's lock: as another process's (the lock belongs to the handle).
    auto held = platform::lock_file(update / "install-held" / ".lock");
    ASSERT_TRUE(held);

    std::optional<InstallFolder> made;
    if (by_attempt) {
      auto created = InstallFolder::create(data.path());
      ASSERT_TRUE(created) << created.error().text;
      made.emplace(std::move(*created));
    } else {
      remove_unused_install_folders(data.path());
    }
    EXPECT_FALSE(fs::exists(update / "install-earlier"));
    EXPECT_FALSE(fs::exists(update / "install-unlocked"));
    EXPECT_EQ(testing::read_file(update / "install-held" / "quorin-installer"), "partial");
    EXPECT_TRUE(fs::exists(update / "other" / "quorin-installer"));
    EXPECT_TRUE(fs::is_regular_file(update / "install-file"));

    // Its holder has ended: the next start removes it, but not a folder that is being written.
    held->close();
    remove_unused_install_folders(data.path());
    EXPECT_FALSE(fs::exists(update / "install-held"));
    if (made) {
      EXPECT_TRUE(fs::exists(made->installer()));
      EXPECT_FALSE(lock_is_free(made->folder() / ".lock"));
      const fs::path folder = made->folder();
      made.reset();
      EXPECT_FALSE(fs::exists(folder)) << "a dropped folder takes its file with it";
    }
  }
}

}  // namespace
}  // namespace quorin::updates
