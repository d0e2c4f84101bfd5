/*
 * Feeds check_pack_stream packs through in-memory readers and writers, then compares the verdict,
 * the rejection and the bytes that reached the destination. A table of StreamCase rows drives one
 * parameterized test: the manifest is built from the signed bytes, while the source may deliver
 * other bytes, deliver them in small pieces or fail part way. Separate tests cover a check without
 * a destination and real system errors from a full disk and from a folder opened as a file. The
 * last test covers the disk-write rejection by itself, including how a long error text is cut.
 */
#include "quorin/games/pack_file_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "quorin/games/file_byte_stream.h"
#include "quorin/platform/file.h"
#include "testing/byte_streams.h"
#include "testing/signed_pack.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

using testing::GodotPackSpec;
using testing::MemoryReader;
using testing::MemoryWriter;

// Converting -1 to an unsigned type gives its largest value. As a piece size or failure point it
// means no limit; in `written` it marks the whole delivery.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);

// Every member has a default, so a row names only what makes it special. Designated initializers
// must follow the order of declaration, so moving a member here breaks rows that name it.
struct StreamCase {
  const char* name = "";
  GodotPackSpec pack{};                    // the signed file
  // Optional, so that a source which delivers nothing can be told from one that delivers the
  // signed file.
  std::optional<std::string> delivered{};  // what the source gives instead of the signed file
  std::size_t piece = kAll;                // bytes per read
  std::string read_error{};                // the source fails after its bytes
  std::size_t write_piece = kAll;          // bytes the writer takes per call
  std::size_t write_fails_after = kAll;
  std::optional<Rejection> expected{};  // none: accepted
  std::size_t written = kAll;           // bytes the destination holds afterwards (kAll: all)
};

GodotPackSpec sized(std::uint64_t size) {
  GodotPackSpec spec;
  spec.size = size;
  return spec;
}

GodotPackSpec engine(std::uint32_t major, std::uint32_t minor) {
  GodotPackSpec spec;
  spec.size = 1000;
  spec.major = major;
  spec.minor = minor;
  return spec;
}

// Flipping one bit keeps the length at the signed size, so the size check passes and only the
// digest can refuse the file. The input must not be empty.
std::string with_last_byte_changed(std::string bytes) {
  bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
  return bytes;
}

Rejection corrupt(std::string detail) {
  return {RejectionKind::corrupt, std::move(detail)};
}
Rejection incompatible(std::string detail) {
  return {RejectionKind::incompatible, std::move(detail)};
}
Rejection unavailable(std::string detail) {
  return {RejectionKind::unavailable, std::move(detail)};
}

// Defined above the table in the same file, so it is built before anything below can use it. The
// test makes the signed file anew for the manifest, so the cut and extended rows need
// make_godot_pack to give equal bytes for equal specs.
const std::string kPack1000 = testing::make_godot_pack(sized(1000));

// Rows that leave `written` at its default expect all delivered bytes at the destination even when
// the pack is refused. A wrong engine does not stop the copy: Engine3_7 still writes all 1000
// bytes before the verdict.
std::vector<StreamCase> stream_cases() {
  GodotPackSpec other_format_and_patch = sized(1000);
  other_format_and_patch.format = 77;
  other_format_and_patch.patch = 123456;
  GodotPackSpec gdpd = sized(20);
  gdpd.magic = "GDPD";
  const std::string reset = "Connection reset by peer (os error 104)";
  // StreamCase has no field for a write error, so this text has to match the one MemoryWriter
  // reports when it fails.
  const std::string full = "No space left on device (os error 28)";
  // In SignedSizePlusOne all 1001 bytes come in one read, which is refused before it is written,
  // hence 0 bytes. In the row with the long error, the closing ellipsis takes three bytes in
  // UTF-8, so the kept text is kMaxExcerptBytes - 3 letters and the excerpt fills the limit
  // exactly.
  return {
      {.name = "Accepted", .pack = sized(1000)},
      {.name = "AcceptedOver64KiB", .pack = sized(200'000)},
      {.name = "AcceptedOneBytePerRead", .pack = sized(1000), .piece = 1},
      {.name = "AcceptedOneBytePerWrite", .pack = sized(1000), .write_piece = 1},
      {.name = "AnyFormatAndPatch", .pack = other_format_and_patch},
      {.name = "SignedSizePlusOne",
       .pack = sized(1000),
       .delivered = kPack1000 + "x",
       .expected = corrupt("larger than the 1000 bytes it was signed for"),
       .written = 0},
      // 600 bytes pass; the piece of 401 that carries the total past 1000 is not written.
      {.name = "SixHundredThenFourHundredOne",
       .pack = sized(1000),
       .delivered = kPack1000.substr(0, 600) + kPack1000.substr(0, 401),
       .piece = 600,
       .expected = corrupt("larger than the 1000 bytes it was signed for"),
       .written = 600},
      {.name = "EmptySource",
       .pack = sized(1000),
       .delivered = "",
       .expected = corrupt("0 bytes instead of 1000")},
      {.name = "OneByteShort",
       .pack = sized(1000),
       .delivered = kPack1000.substr(0, 999),
       .expected = corrupt("999 bytes instead of 1000")},
      {.name = "LastByteDiffers",
       .pack = sized(1000),
       .delivered = with_last_byte_changed(kPack1000),
       .expected = corrupt("contents do not match the signed digest")},
      {.name = "NineteenBytes", .pack = sized(19), .expected = corrupt("not a Godot pack")},
      {.name = "MagicGDPD", .pack = gdpd, .expected = corrupt("not a Godot pack")},
      {.name = "Engine4_10",
       .pack = engine(4, 10),
       .expected = incompatible("packed by engine 4.10, this player runs 4.7")},
      {.name = "Engine3_7",
       .pack = engine(3, 7),
       .expected = incompatible("packed by engine 3.7, this player runs 4.7")},
      // The head is gathered from many one-byte pieces.
      {.name = "Engine3_7OneBytePerRead",
       .pack = engine(3, 7),
       .piece = 1,
       .expected = incompatible("packed by engine 3.7, this player runs 4.7")},
      {.name = "FailingReader",
       .pack = sized(1000),
       .delivered = kPack1000.substr(0, 100),
       .piece = 64,
       .read_error = reset,
       .expected = unavailable("The download was interrupted (" + reset + ")."),
       .written = 100},
      // A download's error text is the transfer's own; only a part of a long one is kept.
      {.name = "FailingReaderWithALongError",
       .pack = sized(1000),
       .delivered = kPack1000.substr(0, 100),
       .piece = 64,
       .read_error = std::string(10'000, 'r'),
       .expected = unavailable("The download was interrupted (" +
                               std::string(kMaxExcerptBytes - 3, 'r') + "\u2026)."),
       .written = 100},
      {.name = "FailingWriter",
       .pack = sized(200'000),
       .write_fails_after = 70'000,
       .expected = unavailable("Could not write to this computer's disk (" + full + ")."),
       .written = 70'000},
  };
}

class CheckPackStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CheckPackStreamTest, ChecksInOnePass) {
  const StreamCase& c = GetParam();
  const std::string signed_bytes = testing::make_godot_pack(c.pack);
  // Made from the signed bytes, not the delivered ones; otherwise a damaged delivery would match
  // its own manifest.
  const Manifest manifest = testing::manifest_for(signed_bytes);
  const std::string delivered = c.delivered.value_or(signed_bytes);
  const std::size_t delivered_size = delivered.size();
  MemoryReader source(delivered, c.piece, c.read_error);
  MemoryWriter destination(c.write_piece, c.write_fails_after);

  const auto checked = check_pack_stream(manifest, room_player_profile(), source, &destination);

  if (c.expected) {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), *c.expected);
  } else {
    EXPECT_TRUE(checked.has_value()) << checked.error().detail;
  }
  // FailingReader shows the count: 100 bytes in pieces of 64 arrive as 64 and 36, both are
  // written, and only then does the read fail.
  const std::size_t written = c.written == kAll ? delivered_size : c.written;
  // Checked after refusals too: whatever was written must be an unchanged prefix of what the
  // source gave.
  EXPECT_EQ(destination.bytes(), delivered.substr(0, written));
  // Holds even for the 19-byte pack, so the request is not cut down to the signed size.
  EXPECT_EQ(source.largest_request(), kPackReadSize);
}

// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, CheckPackStreamTest, ::testing::ValuesIn(stream_cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// 5000 bytes in pieces of 333 make fifteen full reads and a last one of 5.
TEST(CheckPackStream, WorksWithoutADestination) {
  const std::string bytes = testing::make_godot_pack(sized(5000));
  MemoryReader source(bytes, 333);
  EXPECT_TRUE(
      check_pack_stream(testing::manifest_for(bytes), room_player_profile(), source, nullptr)
          .has_value());
}

// A destination on a full disk.
class FdWriter : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  // Returns the count the system took, which may be less than asked, and leaves the rest to the
  // caller. The error is fetched straight after the failed call, before another call can replace
  // it.
  Result<std::size_t, std::string> write(std::span<const char> bytes) override {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) return unexpected(platform::os_error_text(platform::last_os_error()));
    return static_cast<std::size_t>(written);
  }

 private:
  // Borrowed: the test that opened the descriptor closes it.
  int fd_;
};

TEST(CheckPackStream, AFullDiskIsADiskWriteRejection) {
  // On Linux this device opens normally and fails each write with ENOSPC, which gives a full disk
  // without filling one.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  const std::string bytes = testing::make_godot_pack(sized(1000));
  MemoryReader source(bytes);
  FdWriter destination(fd);
  const auto checked =
      check_pack_stream(testing::manifest_for(bytes), room_player_profile(), source, &destination);
  ::close(fd);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(),
            unavailable("Could not write to this computer's disk (" +
                        platform::os_error_text(platform::os_error(ENOSPC)) + ")."));
}

// A stored pack file that cannot be read gives the same sentence as a broken download.
TEST(CheckPackStream, AFailedReadOfAStoredFileIsAnInterruption) {
  testing::TempFolder folder;
  auto file = platform::open_for_reading(folder.path());  // a folder opens, but cannot be read
  if (!file) GTEST_SKIP() << "this system does not open folders for reading";
  FileByteReader source(*file);
  const std::string bytes = testing::make_godot_pack(sized(1000));
  const auto checked =
      check_pack_stream(testing::manifest_for(bytes), room_player_profile(), source, nullptr);
  ASSERT_FALSE(checked.has_value());
  // The expected text is built from EISDIR, so the system's own error must pass through the reader
  // into the sentence.
  EXPECT_EQ(checked.error(),
            unavailable("The download was interrupted (" +
                        platform::os_error_text(platform::os_error(EISDIR)) + ")."));
}

TEST(DiskWriteRejection, CarriesTheOsErrorText) {
  EXPECT_EQ(
      disk_write_rejection(platform::os_error(ENOSPC)),
      unavailable(
          "Could not write to this computer's disk (No space left on device (os error 28))."));
  // The text overload takes any wording, and rejection_sentence gives the detail back without
  // adding to it.
  EXPECT_EQ(rejection_sentence(disk_write_rejection("held")),
            "Could not write to this computer's disk (held).");
  EXPECT_EQ(disk_write_rejection(std::string(10'000, 'd')),
            unavailable("Could not write to this computer's disk (" +
                        std::string(kMaxExcerptBytes - 3, 'd') + "\u2026)."));
}

}  // namespace
}  // namespace quorin::games
