// Whole files mapped for reading: the bytes as they are, an empty file as no bytes, and the
// system's error for what cannot be mapped.
#include "quorin/platform/mapped_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "quorin/platform/file.h"
#include "test_folder.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// The length is passed explicitly because mapped bytes carry no terminating zero.
std::string text_of(const MappedFile& mapped) {
  return std::string(reinterpret_cast<const char*>(mapped.bytes().data()), mapped.bytes().size());
}

TEST(MappedFile, HoldsTheWholeFile) {
  TestFolder temp;
  // With 4096-byte pages this is 17 full pages and 368 bytes, so a size rounded up to whole pages
  // would fail the comparison.
  const std::string content(70000, 'm');
  std::ofstream(temp / "file", std::ios::binary) << content;
  auto mapped = map_file(temp / "file");
  ASSERT_TRUE(mapped) << os_error_text(mapped.error());
  EXPECT_EQ(text_of(*mapped), content);

  // The move hands the mapping over: the source must read as empty, and the bytes must stay
  // readable through the new owner.
  MappedFile moved = std::move(*mapped);
  EXPECT_TRUE(mapped->bytes().empty());
  EXPECT_EQ(text_of(moved), content);

  // POSIX mmap refuses a length of zero, yet an empty file has to succeed with no bytes.
  std::ofstream(temp / "empty").close();
  auto empty = map_file(temp / "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
}

TEST(MappedFile, WhatCannotBeMappedIsTheSystemsError) {
  TestFolder temp;
  auto missing = map_file(temp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
  fs::create_directory(temp / "folder");
  EXPECT_FALSE(map_file(temp / "folder"));
#if !defined(_WIN32)
  // The target is an ordinary file, so the refusal comes from the link itself, which is not
  // followed.
  std::ofstream(temp / "target") << "x";
  fs::create_symlink(temp / "target", temp / "link");
  auto link = map_file(temp / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(os_error_text(link.error()), "Too many levels of symbolic links (os error 40)");
#endif
}

}  // namespace
}  // namespace quorin::platform
