/*
 * Checks the File handle and the whole-file calls built around it: writing, reading in pieces,
 * closing, moving, and reading with a size limit. Failures are compared by code, by text or
 * through is_not_found and is_too_large, since callers need to tell a missing file from one that
 * is too large or not regular. Tests that need FIFOs, Linux devices, symbolic links or descriptor
 * flags are left out on Windows.
 */
#include "quorin/platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "test_folder.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestFolder;

TEST(File, WritesThenReadsBackInPieces) {
  TestFolder temp;
  {
    auto out = create_for_writing(temp / "f");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write_all("hello "));
    ASSERT_TRUE(out->write_all("world"));
    ASSERT_TRUE(out->flush());
    ASSERT_TRUE(out->close());
    EXPECT_FALSE(out->is_open());
    // Closing a handle that is already closed succeeds, so a caller may close early to see the
    // error and close again later.
    EXPECT_TRUE(out->close());
  }
  auto in = open_for_reading(temp / "f");
  ASSERT_TRUE(in);
  char piece[4];
  std::string back;
  // A read of 0 bytes is the end of the file, not an error. The 11 bytes need at least three
  // pieces of up to 4, and only the first *got bytes of a piece are valid.
  for (;;) {
    auto got = in->read(piece, sizeof piece);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    back.append(piece, *got);
  }
  EXPECT_EQ(back, "hello world");
}

TEST(File, CreatingTruncatesAndAMissingFileCannotBeRead) {
  TestFolder temp;
  ASSERT_TRUE(write_whole_file(temp / "f", "a long first content"));
  // Without truncation the 5 new bytes would leave the rest of the old 20 behind: "shortg first
  // content".
  ASSERT_TRUE(write_whole_file(temp / "f", "short"));
  EXPECT_EQ(read_text(temp / "f"), "short");
  auto missing = open_for_reading(temp / "missing");
  ASSERT_FALSE(missing);
#if !defined(_WIN32)
  EXPECT_EQ(os_error_text(missing.error()), "No such file or directory (os error 2)");
#endif
  // Creating a file doesn't create its folder.
  EXPECT_FALSE(create_for_writing(temp / "no-folder" / "f"));
}

TEST(ReadWholeFile, ReadsAFileOfAtMostTheLimitAndRefusesALargerOne) {
  TestFolder temp;
  std::string content(150'000, 'q');
  ASSERT_TRUE(write_whole_file(temp / "f", content));
  // The limit is inclusive: 150,000 bytes pass at exactly 150,000 and are refused below at
  // 149,999.
  EXPECT_EQ(read_whole_file(temp / "f", 150'000).value(), content);
  EXPECT_EQ(read_whole_file(temp / "f", 1'000'000).value(), content);
  for (const std::size_t limit : {std::size_t{0}, std::size_t{65'537}, std::size_t{149'999}}) {
    auto refused = read_whole_file(temp / "f", limit);
    ASSERT_FALSE(refused) << limit;
    EXPECT_TRUE(is_too_large(refused.error())) << limit;
    EXPECT_EQ(os_error_text(refused.error()), os_error_text(too_large_error()));
  }
  ASSERT_TRUE(write_whole_file(temp / "empty", ""));
  // An empty file fits even a limit of 0, which refuses only files with content.
  EXPECT_EQ(read_whole_file(temp / "empty", 0).value(), "");
  auto missing = read_whole_file(temp / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_FALSE(is_too_large(missing.error()));
}

#if defined(_WIN32)
TEST(ReadWholeFile, RefusesWhatIsNotARegularFile) {
  TestFolder temp;
  EXPECT_FALSE(read_whole_file(temp.path(), 10));
  // A device: reading it would never end.
  auto device = read_whole_file("NUL", 10);
  ASSERT_FALSE(device);
  EXPECT_EQ(os_error_text(device.error()), os_error_text(not_regular_file_error()));
}
#else
TEST(ReadWholeFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TestFolder temp;
  ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", temp / "zeros");
  const std::string not_regular = os_error_text(not_regular_file_error());
  EXPECT_EQ(not_regular, "Not a regular file (os error 22)");
  struct Case {
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {temp / "fifo", not_regular},   // would wait for a writer
      {temp / "zeros", not_regular},  // a link to an endless device
      {"/dev/zero", not_regular},
      {"/dev/null", not_regular},
      {temp.path(), "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    // A call that waited for the FIFO's writer would hang here instead of failing. The text
    // matters too: an endless device must be refused for its kind, not for passing the limit of
    // 1,048,576 bytes, and /dev/null must not read as an empty file.
    auto read = read_whole_file(c.path, 1 << 20);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(os_error_text(read.error()), c.text) << c.path;
    EXPECT_FALSE(is_not_found(read.error())) << c.path;
  }
}

TEST(ReadWholeFile, FollowsALinkToARegularFile) {
  TestFolder temp;
  ASSERT_TRUE(write_whole_file(temp / "f", "linked"));
  fs::create_symlink(temp / "f", temp / "link");
  // The limit applies to the 6 bytes of the target, not to the link: 6 passes and 5 is refused.
  EXPECT_EQ(read_whole_file(temp / "link", 6).value(), "linked");
  auto large = read_whole_file(temp / "link", 5);
  ASSERT_FALSE(large);
  EXPECT_TRUE(is_too_large(large.error()));
}
#endif

TEST(File, MovingHandsOverTheHandle) {
  TestFolder temp;
  ASSERT_TRUE(write_whole_file(temp / "f", "x"));
  File first = std::move(open_for_reading(temp / "f")).value();
  File second = std::move(first);
  // The moved-from handle must report itself closed, so that two objects never own one descriptor.
  // It stays usable as a target, as the move back shows.
  EXPECT_FALSE(first.is_open());
  EXPECT_TRUE(second.is_open());
  first = std::move(second);
  EXPECT_TRUE(first.is_open());
}

#if !defined(_WIN32)
TEST(File, EveryHandleIsCloseOnExec) {
  TestFolder temp;
  ASSERT_TRUE(write_whole_file(temp / "f", "x"));
  auto reading = open_for_reading(temp / "f");
  auto writing = create_for_writing(temp / "g");
  ASSERT_TRUE(reading && writing);
  // Without this flag a program started by exec would inherit the descriptor and keep the file
  // open.
  EXPECT_NE(fcntl(reading->native(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(writing->native(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(File, AWriteToAFullDiskFails) {
  // Linux opens /dev/full normally and fails each write with ENOSPC, so the error has to come from
  // write_all itself, before any flush or close.
  auto full = create_for_writing("/dev/full");
  ASSERT_TRUE(full);
  auto written = full->write_all("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ENOSPC);
}
#endif

}  // namespace
}  // namespace quorin::platform
