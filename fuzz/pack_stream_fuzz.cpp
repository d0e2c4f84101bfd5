// The pack file check over a byte stream: the pack bytes come in pieces of fuzzed sizes, the
// stream may fail at its end, the copy may fail, and the manifest names the true size and digest
// or a wrong one. An accepted pack is exactly the named one, with a Godot header of this engine,
// and its copy holds every byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_file_check.h"
#include "sha256_hex.h"

namespace {

using namespace quorin;
using namespace quorin::games;

// Keeps what it takes, a few bytes at a time, or fails after some bytes.
class CopyWriter : public ByteWriter {
 public:
  CopyWriter(std::size_t piece, std::size_t fail_after) : piece_(piece), fail_after_(fail_after) {}

  quorin::Result<std::size_t, std::string> write(std::span<const char> bytes) override {
    if (bytes_.size() >= fail_after_) {
      return quorin::unexpected(std::string("No space left on device (os error 28)"));
    }
    const std::size_t count = std::min(bytes.size(), piece_);
    bytes_.append(bytes.data(), count);
    return count;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t fail_after_;
};

bool has_this_engines_header(std::string_view pack) {
  if (pack.size() < 20 || !pack.starts_with("GDPC")) return false;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(pack[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(pack[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(pack[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(pack[at + 3])) << 24;
  };
  return word(8) == 4 && word(12) == 7;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::fuzz::FuzzInput input(data, size);
  const std::uint8_t flags = input.byte();
  std::vector<std::size_t> pieces;
  for (int i = 0; i < 3; ++i) pieces.push_back(std::size_t{input.u16()} + 1);
  const std::string_view pack = input.rest();

  Manifest manifest{1,          "room",      1,
                    "Room",     "4.7",       1,
                    "room.pck", pack.size(), bench::sha256_hex(std::string(pack))};
  if ((flags & 0x01) != 0) manifest.size = pack.size() + (flags >> 4) - 8;
  if ((flags & 0x02) != 0)
    manifest.sha256[flags % 64] = manifest.sha256[flags % 64] == '0' ? '1' : '0';

  quorin::fuzz::PieceReader reader(pack, pieces,
                                   (flags & 0x04) != 0 ? "Connection reset (os error 104)" : "");
  CopyWriter writer(pieces.front(), (flags & 0x08) != 0 ? pieces.back() : SIZE_MAX);
  const bool copying = (flags & 0x80) != 0;
  const auto checked =
      check_pack_stream(manifest, room_player_profile(), reader, copying ? &writer : nullptr);
  if (!checked) {
    FUZZ_CHECK(!checked.error().detail.empty());
    return 0;
  }
  FUZZ_CHECK(manifest.size == pack.size() &&
             manifest.sha256 == bench::sha256_hex(std::string(pack)));
  FUZZ_CHECK(has_this_engines_header(pack));
  FUZZ_CHECK((flags & 0x04) == 0);
  if (copying) FUZZ_CHECK(writer.bytes() == pack);
  return 0;
}
