// Closing the descriptors that name unwanted files, as a start of the application does with an
// install folder's lock it was handed: told by path, a removed file too; every other stays open.
#if !defined(_WIN32)

#include "quorin/platform/inherited_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "test_folder.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// As a starter hands it on: no close-on-exec.
int open_inheritable(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
}

TEST(InheritedFiles, OnlyTheDescriptorsOfUnwantedFilesAreClosed) {
  TestFolder temp;
  fs::create_directories(temp / "install-a");
  fs::create_directories(temp / "install-b");
  const int kept = open_inheritable(temp / "kept.lock");
  const int unwanted = open_inheritable(temp / "install-a" / ".lock");
  const int removed = open_inheritable(temp / "install-b" / ".lock");
  ASSERT_TRUE(kept >= 0 && unwanted >= 0 && removed >= 0);
  fs::remove(temp / "install-b" / ".lock");
  std::vector<bool> standard_open;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) standard_open.push_back(is_open(fd));
  std::vector<fs::path> asked;

  close_inherited_files([&](const fs::path& file) {
    asked.push_back(file);
    return file.filename() == ".lock" && file.parent_path().parent_path() == temp.path();
  });
  EXPECT_FALSE(is_open(unwanted));
  EXPECT_FALSE(is_open(removed)) << "a removed file's descriptor is told by its path too";
  EXPECT_TRUE(is_open(kept));
  EXPECT_NE(std::find(asked.begin(), asked.end(), temp / "install-b" / ".lock"), asked.end())
      << "the removed file's path was not asked without \" (deleted)\"";
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    EXPECT_EQ(is_open(fd), standard_open[static_cast<std::size_t>(fd)]);
  }
  ::close(kept);
}

}  // namespace
}  // namespace quorin::platform

#endif
