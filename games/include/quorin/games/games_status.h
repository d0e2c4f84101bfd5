// The games status: the library's summary of itself as one JSON object, built anew from the disk
// and the library handle at every call. It shows the game and engine this player serves, whether
// the library runs in fixture mode, the current and the previous pack (each re-verified in full),
// the newest history entries, the sign-in state, whether downloads are configured, the account's
// save, the trusted key ids and the note about the shipped pack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "quorin/games/games.h"

namespace quorin::games {

// The status shows at most this many history entries, newest first.
inline constexpr std::size_t kStatusHistoryEntries = 12;

// Always an object with the keys account, current, downloads, engine, fixture, game, history,
// previous, save, seed and trustedKeys (in that byte order). What cannot be read becomes null, an
// empty array or a pack entry {"ok": false, "problem", "version"}; a verified pack entry is
// {"label", "ok": true, "version"}.
//
// Never fails and caches nothing: every call re-reads state.json and re-verifies the current and
// the previous pack to their last byte, so it costs two full pack verifications, which run at
// once (the previous one on a thread of its own, joined before the answer). It takes no
// store or room lock and works while an update or a switch runs. With an account it reads that
// account's save through the adoption step, so asking can adopt the unowned save; without one the
// saves folder is not touched. Any thread may call it, the main thread included.
nlohmann::json games_status_json(const Games& games, std::optional<std::string_view> account);

}  // namespace quorin::games
