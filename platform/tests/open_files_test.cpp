/*
 * Checks, case by case, whether a folder is reported as holding a file open for writing. Each case
 * gets a fresh folder, stores a file, opens it in the given mode in this same process and asks
 * about a folder, possibly with one subfolder left out. It then closes the stream and asks again,
 * so a true answer has to come from the open stream and not from the file being there.
 */
#include "quorin/platform/open_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "test_folder.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

TEST(OpenFiles, OnlyAFileOpenForWritingUnderTheFolderCounts) {
  constexpr auto kNone = std::ios::openmode();
  // Appending keeps the stored bytes, whereas out alone would truncate the file.
  constexpr auto kWriting = std::ios::out | std::ios::app;
  constexpr auto kReading = std::ios::in;
  constexpr auto kBoth = std::ios::in | std::ios::out;  // as a database keeps its file
  struct Case {
    const char* name;
    const char* file;  // under the test folder, which holds "profile"
    std::ios::openmode open;
    const char* asked;  // the folder asked about
    bool expected;
    const char* left_out = nullptr;  // a folder under it whose files do not count
  };
  // The neighbour cases need paths compared by whole components: "profile-old" starts with the
  // text "profile" but is not under it, and "GPUCache-old" is not left out along with "GPUCache".
  // An absent folder, asked about or left out, must give an answer and not an error.
  const Case cases[] = {
      {"nothing open", "profile/Cookies", kNone, "profile", false},
      {"written directly under", "profile/Cookies", kWriting, "profile", true},
      {"read and written", "profile/Cookies", kBoth, "profile", true},
      {"written deeper down", "profile/Local Storage/leveldb/000003.log", kWriting, "profile",
       true},
      {"asked with a trailing separator", "profile/Cookies", kWriting, "profile/", true},
      {"only read", "profile/Cookies", kReading, "profile", false},
      {"a neighbour sharing the name's start", "profile-old/Cookies", kWriting, "profile", false},
      {"the folder is absent", "profile/Cookies", kWriting, "missing", false},
      {"written in a folder left out", "profile/GPUCache/index", kWriting, "profile", false,
       "profile/GPUCache"},
      {"written deeper in a folder left out", "profile/cache/Cache/Cache_Data/index", kWriting,
       "profile", false, "profile/cache"},
      {"left out with a trailing separator", "profile/GPUCache/index", kWriting, "profile", false,
       "profile/GPUCache/"},
      {"written beside a folder left out", "profile/Cookies", kWriting, "profile", true,
       "profile/GPUCache"},
      {"a neighbour sharing the left-out name's start", "profile/GPUCache-old/index", kWriting,
       "profile", true, "profile/GPUCache"},
      {"a left-out folder that is absent", "profile/Cookies", kWriting, "profile", true,
       "profile/GPUCache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder temp;
    const fs::path file = temp / c.file;
    fs::create_directories(file.parent_path());
    // Made separately because the neighbour case puts its file in "profile-old", and the folder
    // asked about should still exist there.
    fs::create_directories(temp / "profile");
    { std::ofstream(file, std::ios::binary) << "stored"; }
    std::optional<std::fstream> stream;
    // The file must already exist here, since opening with in, alone or with out, does not create
    // one.
    if (c.open != kNone) stream.emplace(file, c.open | std::ios::binary);
    ASSERT_TRUE(!stream || stream->is_open());
    std::vector<fs::path> left_out;
    if (c.left_out != nullptr) left_out.push_back(temp / c.left_out);
    auto open = has_file_open_for_writing(temp / c.asked, left_out);
    ASSERT_TRUE(open) << open.error().message;
    EXPECT_EQ(*open, c.expected);
    // Closed, it is no longer open.
    stream.reset();
    // False is expected whatever the case said before, as no stream is left.
    open = has_file_open_for_writing(temp / c.asked, left_out);
    ASSERT_TRUE(open) << open.error().message;
    EXPECT_FALSE(*open);
  }
}

}  // namespace
}  // namespace quorin::platform
