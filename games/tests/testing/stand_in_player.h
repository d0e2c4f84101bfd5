// The stand-in player (tools/test-player) for tests: where the build staged it, signed packs that
// tell it what to do, and its player.log read back.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "testing/signed_pack.h"

namespace quorin::testing {

// player/quorin-player beside the application's executable in the build tree.
std::filesystem::path stand_in_player();

// A signed pack (envelope.json and room.pck) in `folder` whose payload is `behaviour`, the
// stand-in's instructions for its runs (tools/test-player/README.md). `{}` is a normal run.
SignedPack write_stand_in_pack(const std::filesystem::path& folder,
                               const nlohmann::json& behaviour = nlohmann::json::object(),
                               std::uint64_t version = 1);

// The same pack bytes without signing or writing anything: the 20-byte header and the payload.
std::string stand_in_pack_bytes(const nlohmann::json& behaviour = nlohmann::json::object());

// The values of player.log's lines that begin with `prefix` ("argv: ", "env: ", "cwd: "), in
// order, without the prefix.
std::vector<std::string> log_values(const std::filesystem::path& log, std::string_view prefix);

}  // namespace quorin::testing
