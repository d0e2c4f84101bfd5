// The installer's file: created new and this user's alone, every run of pieces (whole pages at
// page offsets or not, in any order) arriving whole, also past several steps of the write-back
// with flushes beside the writes, readable meanwhile, each failing step the error of its call,
// and closed as a program.
#include "quorin/platform/private_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/file_system.h"
#include "quorin/platform/mapped_file.h"
#include "file_step_check_scope.h"
#include "test_folder.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TestFolder;

constexpr std::size_t kPage = 4096;

#if !defined(_WIN32)
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}
#endif

// A buffer whose start is a page's, so that a piece of it can be whole pages at a page's address.
struct AlignedDelete {
  void operator()(char* bytes) const { ::operator delete[](bytes, std::align_val_t(kPage)); }
};
using AlignedBytes = std::unique_ptr<char[], AlignedDelete>;

TEST(PrivateFile, EveryRunOfPiecesArrivesWhole) {
  const std::size_t size = 12 * kPage;
  AlignedBytes source(new (std::align_val_t(kPage)) char[size]);
  for (std::size_t i = 0; i < size; ++i) source[i] = static_cast<char>('a' + (i * 7) % 26);
  struct Piece {
    std::size_t at;
    std::size_t length;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"aligned", {{0, 4 * kPage}, {4 * kPage, 8 * kPage}}},
      {"unaligned", {{0, 100}, {100, size - 100}}},
      {"aligned after an unaligned offset", {{0, kPage - 1}, {kPage - 1, 1}, {kPage, 11 * kPage}}},
      {"an unaligned address", {{1, kPage}, {kPage + 1, size - kPage - 1}}},
      {"aligned, then a short tail", {{0, 2 * kPage}, {2 * kPage, 3}}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    TestFolder temp;
    std::string expected;
    auto file = create_private_file(temp / "installer");
    ASSERT_TRUE(file) << c.name << ": " << os_error_text(file.error());
    for (const Piece& piece : c.pieces) {
      ASSERT_TRUE(file->append(std::span(source.get() + piece.at, piece.length))) << c.name;
      expected.append(source.get() + piece.at, piece.length);
    }
    ASSERT_TRUE(file->flush()) << c.name;
    EXPECT_EQ(read_text(temp / "installer"), expected) << c.name << ", while still open";
    ASSERT_TRUE(file->close_as_program()) << c.name;
    EXPECT_FALSE(file->is_open());
    EXPECT_EQ(read_text(temp / "installer"), expected) << c.name;
  }
}

// Pieces of an odd length past several MiB, with another thread flushing all the while: the
// installer's writer and its flusher.
TEST(PrivateFile, ManyMiBWithFlushesBesideTheWritesArriveWhole) {
  TestFolder temp;
  auto file = create_private_file(temp / "installer");
  ASSERT_TRUE(file) << os_error_text(file.error());
  std::string expected;
  std::string piece(1024 * 1024 + 7, '\0');
  std::atomic<bool> writing{true};
  std::thread flusher([&] {
    do {
      EXPECT_TRUE(file->flush());
    } while (writing);
  });
  bool appended = true;
  for (int n = 0; n < 18 && appended; ++n) {
    piece.assign(piece.size(), static_cast<char>('a' + n % 26));
    piece[static_cast<std::size_t>(n)] = '!';  // a piece out of place shows
    appended = file->append(piece).has_value();
    expected += piece;
  }
  writing = false;
  flusher.join();
  ASSERT_TRUE(appended);
  ASSERT_TRUE(file->flush());
  EXPECT_TRUE(read_text(temp / "installer") == expected);
  ASSERT_TRUE(file->close_as_program());
}

// The step that the seam fails, once, with an input/output error.
FileStep failing_step = FileStep::write;
bool failed_once = false;

std::optional<OsError> fail_once(FileStep step) {
  if (step != failing_step || failed_once) return std::nullopt;
  failed_once = true;
  return os_error(EIO);
}

// A step of the file that fails is the error of the call that took it: a write or, on Linux, a
// call of the write-back (which reports an error once, so that the flush after it would not) is
// the append's, and the flush is its own.
TEST(PrivateFile, AStepThatFailsIsItsCallsError) {
  struct Case {
    FileStep step;
    bool by_flush;
  };
  const Case cases[] = {
    {FileStep::write, false},
#if !defined(_WIN32)
    {FileStep::write_back_start, false},
    {FileStep::write_back_wait, false},
#endif
    {FileStep::flush, true},
  };
  // Past the second write-back step of 2 MiB, where the first is waited for.
  const std::string piece(std::size_t{5} << 20, 'e');
  for (const Case& c : cases) {
    TestFolder temp;
    auto file = create_private_file(temp / "installer");
    ASSERT_TRUE(file);
    failing_step = c.step;
    failed_once = false;
    testing::FileStepCheckScope check(fail_once);
    const auto appended = file->append(piece);
    const auto flushed = file->flush();
    EXPECT_TRUE(failed_once) << static_cast<int>(c.step);
    const auto& failed = c.by_flush ? flushed : appended;
    ASSERT_FALSE(failed) << static_cast<int>(c.step);
    EXPECT_EQ(failed.error().code, EIO) << static_cast<int>(c.step);
    EXPECT_EQ(appended.has_value(), c.by_flush) << static_cast<int>(c.step);
  }
}

TEST(PrivateFile, IsThisUsersAloneAndAProgramOnceClosed) {
  TestFolder temp;
  auto file = create_private_file(temp / "installer");
  ASSERT_TRUE(file);
#if !defined(_WIN32)
  EXPECT_EQ(mode_of(temp / "installer"), 0600u);
#endif
  ASSERT_TRUE(file->append(std::span("#!/bin/sh\n", 10)));
  auto mapped = map_file(temp / "installer");
  ASSERT_TRUE(mapped) << "the whole-file check maps it while the writer is open";
  EXPECT_EQ(mapped->bytes().size(), 10u);
  mapped = MappedFile();
  ASSERT_TRUE(file->close_as_program());
#if !defined(_WIN32)
  EXPECT_EQ(mode_of(temp / "installer"), 0700u);
#endif
}

TEST(PrivateFile, ANameThatExistsIsRefused) {
  TestFolder temp;
  std::ofstream(temp / "there") << "kept";
  auto there = create_private_file(temp / "there");
  ASSERT_FALSE(there);
  EXPECT_EQ(read_text(temp / "there"), "kept");
#if defined(_WIN32)
  EXPECT_EQ(there.error().code, ERROR_FILE_EXISTS);
#else
  EXPECT_EQ(os_error_text(there.error()), "File exists (os error 17)");
  // Never through a link, not even one to nowhere.
  fs::create_symlink(temp / "nowhere", temp / "link");
  auto link = create_private_file(temp / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(os_error_text(link.error()), "File exists (os error 17)");
  EXPECT_FALSE(fs::exists(temp / "nowhere"));
#endif
  EXPECT_FALSE(create_private_file(temp / "missing" / "installer"));
}

}  // namespace
}  // namespace quorin::platform
