// The pack file check: proves in one pass that a pack file is exactly the one its manifest
// names (size, SHA-256) and a Godot pack for this player's engine, copying it as it goes.
#pragma once

#include <cstddef>
#include <string_view>

#include "quorin/games/byte_stream.h"
#include "quorin/games/manifest.h"
#include "quorin/games/rejection.h"
#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// Every read asks for this much, into one reused buffer.
inline constexpr std::size_t kPackReadSize = 65'536;

// Reads `source` to its end in pieces, counting and hashing them and writing each piece in full
// to `destination` when one is given (neither flushed nor closed here). Stops at a failed read
// or write or as soon as the bytes pass the signed size; then checks the exact size, the
// digest, the "GDPC" header and the engine, in that order. The manifest has passed
// `verify_envelope` and `check_manifest` already. Blocks the caller's thread.
Result<void, Rejection> check_pack_stream(const Manifest& manifest, const PlayerProfile& profile,
                                          ByteReader& source, ByteWriter* destination);

// The unavailable Rejection "Could not write to this computer's disk ({})." for a disk error
// outside the stream (flushing the copy, committing it).
Rejection disk_write_rejection(std::string_view io_error_text);
Rejection disk_write_rejection(const platform::OsError& error);

}  // namespace quorin::games
