// A pack download provider: the latest signed envelope of a game and a reader over a pack file.
// The pack update sees the content server only through this.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorin/games/byte_stream.h"
#include "quorin/games/envelope.h"
#include "quorin/games/manifest.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// Thread-safe; calls block the caller's thread.
class PackSource {
 public:
  virtual ~PackSource() = default;
  // The latest envelope published for `game`, not verified here.
  virtual Result<Envelope, std::string> latest(std::string_view game) const = 0;
  // A reader over the pack file as the server sends it. It ends after the manifest's size plus
  // one byte, which is enough for the pack file check to see that the file is too long.
  virtual Result<std::unique_ptr<ByteReader>, std::string> download(
      std::string_view game, const Manifest& manifest) const = 0;
};

}  // namespace quorin::games
