// The installer's pieces gathered into blocks, written and hashed beside the transfer: every size
// around a block's edge, past the blocks in flight and past a flush arrives whole and hashed
// as one, the last step is a flush after the last block, and a disk that refuses a write ends the
// download with the error instead of a wait.
#include "updates/updater/installer_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_step_log.h"
#include "quorin/platform/file_system.h"
#include "testing/temp_folder.h"

namespace quorin::updates {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kBlock = std::size_t{256} << 10;  // the writer's block

// Bytes that differ from one position to the next, so that a block out of order shows.
std::string installer_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 7;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::array<unsigned char, kMinisignPrehashBytes> prehash_of(const std::string& bytes) {
  MinisignPrehash prehash;
  prehash.update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  return prehash.finish();
}

TEST(InstallerWriter, EverySizeArrivesWholeAndHashedAsOne) {
  struct Case {
    std::size_t size;
    std::size_t piece;  // the transfer's pieces
  };
  // The last is past the first flush behind the writes.
  const Case cases[] = {
      {0, 16384},
      {1, 16384},
      {kBlock - 1, 16384},
      {kBlock, kBlock},
      {kBlock + 1, 4099},
      {16 * kBlock + 1, 65536},
      {kMiB - 1, 16384},
      {kMiB, kMiB},
      {kMiB + 1, 16391},
      {3 * kMiB, 3 * kMiB},
      {9 * kMiB + 3, 16384 + 7},
      {20 * kMiB, 512 * 1024},
      {33 * kMiB + 3, 512 * 1024},
  };
  for (const bool prehash : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::to_string(c.size) + " bytes in pieces of " +
                               std::to_string(c.piece) + (prehash ? ", hashed" : "");
      testing::TempFolder data;
      auto folder = InstallFolder::create(data.path());
      ASSERT_TRUE(folder) << folder.error().text;
      const std::string bytes = installer_bytes(c.size);
      std::optional<std::array<unsigned char, kMinisignPrehashBytes>> digest;
      {
        InstallerWriter writer(*folder, prehash);
        for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
          const std::size_t length = std::min(c.piece, bytes.size() - at);
          ASSERT_TRUE(writer.add(std::span(bytes.data() + at, length))) << what;
        }
        auto finished = writer.finish();
        ASSERT_TRUE(finished) << what << ": " << finished.error().text;
        ASSERT_FALSE(finished->cancelled) << what;
        digest = finished->prehash;
      }
      EXPECT_EQ(digest.has_value(), prehash) << what;
      if (prehash) {
        EXPECT_EQ(*digest, prehash_of(bytes)) << what;
      }
      EXPECT_TRUE(testing::read_file(folder->installer()) == bytes) << what;
    }
  }
}

// One download's steps, paced by events. The 33rd write waits until the first flush has begun,
// so that the flush covers 32 blocks; that flush waits until the last write has begun, which
// comes only once finish() has published the last block together with the end; and the last
// write waits until the next flush has begun. So the first flush returns with finish() called and
// the writer 47 blocks on, one block short of the end.
testing::FileStepLog paced;
std::vector<std::string> paced_waits_ran_out;  // paced.mutex

std::optional<platform::OsError> paced_step(platform::FileStep step) {
  using platform::FileStep;
  std::unique_lock lock(paced.mutex);
  const std::size_t nth = paced.begin(step);
  const auto after = [&](FileStep kind, std::size_t count, const char* event) {
    if (!paced.wait(lock, [&] { return paced.count(kind) >= count; })) {
      paced_waits_ran_out.push_back(event);
    }
  };
  if (step == FileStep::write && nth == 33) after(FileStep::flush, 1, "the first flush");
  if (step == FileStep::flush && nth == 1) after(FileStep::write, 80, "the last write");
  if (step == FileStep::write && nth == 80) after(FileStep::flush, 2, "a flush after the first");
  return std::nullopt;
}

// The file is flushed after its last block has been written, whatever the flushes before it were
// doing when the download finished.
TEST(InstallerWriter, TheLastStepOfTheDownloadIsAFlushAfterTheLastBlock) {
  using platform::FileStep;
  testing::TempFolder data;
  auto folder = InstallFolder::create(data.path());
  ASSERT_TRUE(folder) << folder.error().text;
  paced.clear();
  {
    std::lock_guard lock(paced.mutex);
    paced_waits_ran_out.clear();
  }
  {
    platform::testing::FileStepCheckScope check(paced_step);
    InstallerWriter writer(*folder, false);
    const std::string block(kBlock, 'b');
    for (int i = 0; i < 79; ++i) ASSERT_TRUE(writer.add(std::span(block.data(), block.size())));
    ASSERT_TRUE(writer.add(std::span(block.data(), 1000)));  // the last block, a short one
    auto finished = writer.finish();
    ASSERT_TRUE(finished) << finished.error().text;
  }
  std::lock_guard lock(paced.mutex);
  for (const std::string& event : paced_waits_ran_out) ADD_FAILURE() << event << " never came";
  ASSERT_FALSE(paced.steps.empty());
  EXPECT_EQ(paced.count(FileStep::write), 80u);
  EXPECT_EQ(paced.steps.back(), FileStep::flush)
      << "the last block was written after the last flush";
}

// Under a file size limit of 2 MiB the disk refuses the third block (EFBIG); the process ends
// with 0 once the error came back with its text.
[[noreturn]] void write_past_the_limit(const std::filesystem::path& data) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 2 * kMiB;
  setrlimit(RLIMIT_FSIZE, &limit);
  auto folder = InstallFolder::create(data);
  if (!folder) std::_Exit(2);
  InstallerWriter writer(*folder, true);
  const std::string piece(256 * 1024, 'w');
  std::optional<UpdaterError> error;
  for (int i = 0; i < 400 && !error; ++i) {
    if (auto added = writer.add(std::span(piece.data(), piece.size())); !added) {
      error = added.error();
    }
  }
  if (!error) {
    auto finished = writer.finish();
    if (finished) std::_Exit(3);
    error = finished.error();
  }
  std::cerr << error->text << std::endl;
  std::_Exit(error->text.ends_with("failed: File too large (os error 27)") ? 0 : 4);
}

TEST(InstallerWriter, AWriteThatFailsEndsTheDownloadWithItsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempFolder data;
  EXPECT_EXIT(write_past_the_limit(data.path()), ::testing::ExitedWithCode(0),
              "writing .*quorin-installer failed: File too large");
}

}  // namespace
}  // namespace quorin::updates
