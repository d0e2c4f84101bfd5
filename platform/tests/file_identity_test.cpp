// Whether an open lock file is still the file at its path: after each change that another
// process can make to the path once the file is open.
#include "quorin/platform/file_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "quorin/platform/lock_file.h"
#include "test_folder.h"

#if defined(_WIN32)
#include "windows_child.h"
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

void write_text(const fs::path& path, const char* text) {
  std::ofstream(path, std::ios::binary) << text;
}

#if !defined(_WIN32)
// Gives the file at `path` a second name in `folder` and removes the first; the second.
fs::path only_by_second_name(const fs::path& path, const fs::path& folder) {
  fs::create_hard_link(path, folder / "alias");
  fs::remove(path);
  return folder / "alias";
}
#endif

// Whether this system changes a path whose file is open as Windows and Linux do. Wine keeps a
// deleted file at its name until its last handle closes, and renames nothing over an open file.
bool changes_open_files_path() {
#if defined(_WIN32)
  return !testing::running_under_wine();
#else
  return true;
#endif
}

TEST(FileIdentity, AnOpenFileIsThePathsOnlyWhileThePathStillNamesIt) {
  struct Case {
    const char* name;
    // Changes the folder after the lock file at `path` was opened; answers the path to ask.
    std::function<fs::path(const fs::path& path, const fs::path& folder)> change;
    bool same;
    bool changes_the_open_files_path = false;
  };
  const Case cases[] = {
    {"unchanged", [](const fs::path& path, const fs::path&) { return path; }, true},
    {"written to",
     [](const fs::path& path, const fs::path&) {
       write_text(path, "more");
       return path;
     },
     true},
    {"another file",
     [](const fs::path&, const fs::path& folder) {
       write_text(folder / "other", "");
       return folder / "other";
     },
     false},
    {"a path that names nothing",
     [](const fs::path&, const fs::path& folder) { return folder / "missing" / ".lock"; }, false},
    {"removed",
     [](const fs::path& path, const fs::path&) {
       fs::remove(path);
       return path;
     },
     false, true},
    {"removed and made again",
     [](const fs::path& path, const fs::path&) {
       fs::remove(path);
       write_text(path, "");  // refused on Windows while the old one is only marked for deletion
       return path;
     },
     false, true},
#if !defined(_WIN32)
    {"another file renamed over it",
     [](const fs::path& path, const fs::path& folder) {
       write_text(folder / "other", "");
       fs::rename(folder / "other", path);
       return path;
     },
     false},
    {"its folder removed",
     [](const fs::path& path, const fs::path& folder) {
       fs::remove_all(folder);
       return path;
     },
     false},
    {"a second name of it put back at the path",
     [](const fs::path& path, const fs::path& folder) {
       fs::rename(only_by_second_name(path, folder), path);
       return path;
     },
     true},
    {"a symbolic link to it at the path",
     [](const fs::path& path, const fs::path& folder) {
       fs::create_symlink(only_by_second_name(path, folder).filename(), path);
       return path;
     },
     false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.changes_the_open_files_path && !changes_open_files_path()) continue;
    TestFolder temp;
    const fs::path folder = temp / "install-a";
    fs::create_directory(folder);
    auto lock = open_lock_file(folder / ".lock");
    ASSERT_TRUE(lock) << os_error_text(lock.error());
    const fs::path asked = c.change(folder / ".lock", folder);
    auto answer = is_file_at(lock->native(), asked);
    ASSERT_TRUE(answer) << os_error_text(answer.error());
    EXPECT_EQ(*answer, c.same);
  }
}

}  // namespace
}  // namespace quorin::platform
