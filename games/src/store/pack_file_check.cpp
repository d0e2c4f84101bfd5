/*
 * Checks a pack against its signed manifest in one pass over a byte stream, so the pack is never
 * held in memory as a whole. check_pack_stream counts and hashes the pieces, keeps the first bytes
 * for the header test and, if asked, passes the pieces on to a writer. Size, digest, magic and
 * engine version are judged in that order once the stream has ended. The helpers above it build
 * the rejections and the hex text.
 */
#include "quorin/games/pack_file_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

namespace quorin::games {
namespace {

// The header test looks at bytes 0 to 3 and 8 to 15; a pack shorter than this whole head is
// refused.
constexpr std::size_t kHeadBytes = 20;

Rejection unavailable(std::string detail) {
  return Rejection{RejectionKind::unavailable, std::move(detail)};
}
Rejection corrupt(std::string detail) {
  return Rejection{RejectionKind::corrupt, std::move(detail)};
}

// The reader's error text is the source's own (a transfer's, a file's).
std::string interrupted(std::string_view io_error_text) {
  return "The download was interrupted (" + excerpt(io_error_text) + ").";
}

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// Page-aligned: the system's copy out of its file cache into a buffer that starts mid-line runs
// measurably slower, and a stored pack passes through here at every status.
struct alignas(4096) ReadBuffer {
  std::array<char, kPackReadSize> bytes;
};

std::uint32_t little_endian_u32(const std::array<char, kHeadBytes>& head, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Lowest byte first: 01 02 00 00 gives 1 + 2 * 256 = 513. The cast through unsigned char keeps
    // a byte such as 0x80 from being sign-extended over the higher bits.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[offset + i])) << (8 * i);
  }
  return value;
}

std::string lower_hex(const unsigned char* bytes, std::size_t length) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    // High half first: 0xAF gives "af". The digits are lower case, and the digest comparison is
    // exact, so the manifest's digest must be lower case as well.
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

Result<void, std::string> write_fully(ByteWriter& destination, std::span<const char> bytes) {
  while (!bytes.empty()) {
    Result<std::size_t, std::string> written = destination.write(bytes);
    if (!written) return unexpected(std::move(written).error());
    // A writer that takes nothing would never finish; its contract rules it out.
    if (*written == 0 || *written > bytes.size()) {
      return unexpected(platform::os_error_text(platform::os_error(EIO)));
    }
    // A short write is continued with the rest: after 4 of 10 bytes, the next round offers the
    // remaining 6. The check above keeps this step within the span.
    bytes = bytes.subspan(*written);
  }
  return {};
}

}  // namespace

Rejection disk_write_rejection(std::string_view io_error_text) {
  return unavailable("Could not write to this computer's disk (" + excerpt(io_error_text) + ").");
}

Rejection disk_write_rejection(const platform::OsError& error) {
  return disk_write_rejection(platform::os_error_text(error));
}

// With a null destination the stream is checked and nothing is written. Otherwise the destination
// receives bytes before the verdict is known, so the caller must throw them away when this fails.
Result<void, Rejection> check_pack_stream(const Manifest& manifest, const PlayerProfile& profile,
                                          ByteReader& source, ByteWriter* destination) {
  DigestContext digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return unexpected(
        unavailable(interrupted(platform::os_error_text(platform::os_error(ENOMEM)))));
  }
  const auto buffer_owner = std::make_unique<ReadBuffer>();
  const std::span<char> buffer(buffer_owner->bytes);
  std::array<char, kHeadBytes> head{};
  std::size_t head_length = 0;
  std::uint64_t total = 0;

  for (;;) {
    Result<std::size_t, std::string> delivered = source.read(buffer);
    if (!delivered) return unexpected(unavailable(interrupted(delivered.error())));
    const std::size_t length = std::min(*delivered, buffer.size());
    if (length == 0) break;
    total += length;
    // Tested before the piece is written, so the destination never gets more than the signed size.
    // With 100 bytes signed and 90 received, a piece of 20 makes 110 and is refused unwritten.
    if (total > manifest.size) {
      return unexpected(
          corrupt("larger than the " + std::to_string(manifest.size) + " bytes it was signed for"));
    }
    const std::span<const char> piece(buffer.data(), length);
    if (head_length < kHeadBytes) {
      // A source may deliver fewer bytes than the head needs: after a first piece of 7, the next
      // one adds up to 13 more.
      const std::size_t taken = std::min(kHeadBytes - head_length, length);
      std::copy_n(piece.begin(), taken, head.begin() + static_cast<std::ptrdiff_t>(head_length));
      head_length += taken;
    }
    EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    if (destination != nullptr) {
      Result<void, std::string> written = write_fully(*destination, piece);
      if (!written) return unexpected(disk_write_rejection(written.error()));
    }
  }

  if (total != manifest.size) {
    return unexpected(
        corrupt(std::to_string(total) + " bytes instead of " + std::to_string(manifest.size)));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int sum_length = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &sum_length);
  if (lower_hex(sum, sum_length) != manifest.sha256) {
    return unexpected(corrupt("contents do not match the signed digest"));
  }
  if (head_length < kHeadBytes || std::string_view(head.data(), 4) != "GDPC") {
    return unexpected(corrupt("not a Godot pack"));
  }
  // Reached once size and digest match, so "incompatible" is said of an intact pack. The numbers 4
  // and 3 must equal the profile's engine text "4.3" exactly.
  const std::string major = std::to_string(little_endian_u32(head, 8));
  const std::string minor = std::to_string(little_endian_u32(head, 12));
  if (major + "." + minor != profile.engine) {
    return unexpected(Rejection{
        RejectionKind::incompatible,
        "packed by engine " + major + "." + minor + ", this player runs " + profile.engine});
  }
  return {};
}

}  // namespace quorin::games
