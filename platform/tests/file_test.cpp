#include "quorin/platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "test_folder.h"

#if !defined(_WIN32)
#include <fcntl.h>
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
    EXPECT_TRUE(out->close());
  }
  auto in = open_for_reading(temp / "f");
  ASSERT_TRUE(in);
  char piece[4];
  std::string back;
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
  ASSERT_TRUE(write_whole_file(temp / "f", "short"));
  EXPECT_EQ(read_text(temp / "f"), "short");
  auto missing = open_for_reading(temp / "missing");
  ASSERT_FALSE(missing);
#if !defined(_WIN32)
  EXPECT_EQ(os_error_text(missing.error()), "No such file or directory (os error 2)");
#endif
  EXPECT_FALSE(create_for_writing(temp / "no-folder" / "f"));
}

TEST(ReadWholeFile, ReadsAllOrUpToTheLimit) {
  TestFolder temp;
  std::string content(150'000, 'q');
  ASSERT_TRUE(write_whole_file(temp / "f", content));
  EXPECT_EQ(read_whole_file(temp / "f").value(), content);
  EXPECT_EQ(read_whole_file(temp / "f", 65'537).value().size(), 65'537u);
  EXPECT_EQ(read_whole_file(temp / "f", 0).value(), "");
  ASSERT_TRUE(write_whole_file(temp / "empty", ""));
  EXPECT_EQ(read_whole_file(temp / "empty").value(), "");
  EXPECT_FALSE(read_whole_file(temp / "missing"));
  EXPECT_FALSE(read_whole_file(temp.path()));
}

TEST(File, MovingHandsOverTheHandle) {
  TestFolder temp;
  ASSERT_TRUE(write_whole_file(temp / "f", "x"));
  File first = std::move(open_for_reading(temp / "f")).value();
  File second = std::move(first);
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
  EXPECT_NE(fcntl(reading->native(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(fcntl(writing->native(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(File, AWriteToAFullDiskFails) {
  auto full = create_for_writing("/dev/full");
  ASSERT_TRUE(full);
  auto written = full->write_all("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, ENOSPC);
}
#endif

}  // namespace
}  // namespace quorin::platform
