// Which install-* folders a start or a new install attempt removes: every one whose lock is free
// (an earlier attempt's, one left without a lock file, one whose download or installer has
// ended), none whose lock a running download or installer holds, and nothing that is not an
// install folder; and, with three copies starting at once, none whose lock file another copy
// replaced between the opening of the old one and the taking of its lock; and a maker whose
// folders' lock files never open leaves none of those folders behind.
#include "updates/updater/install_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "file_step_check_scope.h"
#include "file_step_log.h"
#include "quorin/platform/lock_file.h"
#include "quorin/platform/private_folder.h"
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

// Runs `steps` once, the first time a copy has opened a lock file and not yet locked it; reset
// when it goes, whatever the test's end.
class OnceTheLockIsOpened {
 public:
  explicit OnceTheLockIsOpened(std::function<void(const fs::path& lock)> steps) {
    set_lock_opened_hook([this, steps = std::move(steps)](const fs::path& lock) {
      if (!ran_) steps(lock);
      ran_ = true;
    });
  }
  ~OnceTheLockIsOpened() { set_lock_opened_hook({}); }
  bool ran() const { return ran_; }

 private:
  bool ran_ = false;
};

// Cleaner C has opened the lock file of a folder that a maker has just made; cleaner B takes
// its lock and unlinks it, the maker makes and locks a new lock file and its installer, so B
// cannot remove the folder and closes. C's lock is then free, but of a file that is no longer
// the folder's: the folder stays the maker's.
TEST(InstallFolders, ACleanerLeavesAFolderWhoseLockFileWasReplacedUnderIt) {
  testing::TempFolder data;
  const fs::path folder = data.path() / "update" / "install-race";
  fs::create_directories(folder);
  std::optional<platform::LockFile> maker;
  OnceTheLockIsOpened meanwhile([&](const fs::path& lock) {
    auto b = platform::lock_file(lock);
    ASSERT_TRUE(b);
    fs::remove(lock);
    maker.emplace(std::move(platform::open_lock_file(lock)).value());
    ASSERT_TRUE(maker->try_lock().value());
    testing::write_file(folder / "quorin-installer", "the maker's");
    std::error_code not_empty;
    EXPECT_FALSE(fs::remove(folder, not_empty)) << "B's last step of its removal";
    b->close();
  });

  remove_unused_install_folders(data.path());
  ASSERT_TRUE(meanwhile.ran());
  EXPECT_EQ(testing::read_file(folder / "quorin-installer"), "the maker's")
      << "the cleaner removed the folder in use";
  EXPECT_FALSE(lock_is_free(folder / ".lock"));
}

// The maker has opened its new folder's lock file; cleaner B takes its lock and unlinks it,
// cleaner C opens a new one at the path, and B, failing to remove the folder, closes. The
// maker's lock is then free, but C's file is the folder's: the maker makes another folder, and
// C's removal takes nothing of the maker's.
TEST(InstallFolders, AMakerLeavesAFolderWhoseLockFileWasReplacedUnderIt) {
  testing::TempFolder data;
  fs::path taken;
  std::optional<platform::LockFile> c;
  OnceTheLockIsOpened meanwhile([&](const fs::path& lock) {
    taken = lock.parent_path();
    auto b = platform::lock_file(lock);
    ASSERT_TRUE(b);
    fs::remove(lock);
    c.emplace(std::move(platform::open_lock_file(lock)).value());
    b->close();
  });

  auto made = InstallFolder::create(data.path());
  ASSERT_TRUE(made) << made.error().text;
  ASSERT_TRUE(meanwhile.ran());
  EXPECT_NE(made->folder(), taken) << "the maker took a folder whose lock file was replaced";
  ASSERT_TRUE(c->try_lock().value());
  ASSERT_TRUE(platform::remove_locked_folder(taken, *c));
  EXPECT_TRUE(fs::exists(made->installer())) << "C removed the maker's installer";
  EXPECT_FALSE(lock_is_free(made->folder() / ".lock"));
}

// The opens of a lock file that the check answers as gone: the first `gone_opens` of them.
std::size_t gone_opens = 0;
testing::FileStepLog lock_opens;

std::optional<platform::OsError> first_opens_gone(platform::FileStep step) {
  if (step != platform::FileStep::open_lock) return std::nullopt;
  std::lock_guard lock(lock_opens.mutex);
  if (lock_opens.begin(step) > gone_opens) return std::nullopt;
  return platform::os_error(ENOENT);
}

// A new folder's lock file that will not open, with the error of one that is gone (on Windows
// also the answer to a genuine refusal by an access list): the maker tries another folder and
// removes each one it gives up, whose lock no cleaner could open to remove it either. The made
// folder is the only one left; when every attempt fails so, none is.
TEST(InstallFolders, AMakerRemovesEachFolderWhoseLockFileDidNotOpen) {
  struct Case {
    std::size_t gone_opens;
    bool made;
  };
  const Case cases[] = {{1, true}, {4, true}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gone_opens);
    testing::TempFolder data;
    gone_opens = c.gone_opens;
    lock_opens.clear();
    const auto created = [&] {
      const platform::testing::FileStepCheckScope check(first_opens_gone);
      return InstallFolder::create(data.path());
    }();
    EXPECT_EQ(lock_opens.count(platform::FileStep::open_lock), c.made ? c.gone_opens + 1 : 5u);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(data.path() / "update")) {
      left.push_back(entry.path());
    }
    ASSERT_EQ(created.has_value(), c.made);
    if (c.made) {
      EXPECT_EQ(left, std::vector<fs::path>{created->folder()});
      continue;
    }
    EXPECT_TRUE(left.empty()) << left.size() << " folders given up stayed";
    EXPECT_TRUE(
        created.error().text.starts_with("writing " + data.path().string() + "/update/install-"));
    EXPECT_TRUE(
        created.error().text.ends_with("/.lock failed: No such file or directory (os error 2)"))
        << created.error().text;
  }
}

}  // namespace
}  // namespace quorin::updates
