// The end of a run: how the room judges a player that has ended, as a pure function of what the
// watcher saw. The first case that applies wins: the player wrote "exited" (its save is
// checked), the close timed out, a close ended it, the open timed out, it never wrote its status
// at all, anything else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "quorin/games/player_status.h"
#include "quorin/platform/result.h"
#include "room/room_outcome.h"

namespace quorin::room {

struct RunEnd {
  std::optional<games::Status> status;  // read at the last tick
  bool status_seen = false;             // a status was read at some tick of the run
  bool save_timed_out = false;
  bool stop = false;
  bool open_timed_out = false;
  std::optional<std::uint32_t> exit_code;  // none: it could not be read
  std::uint64_t version = 0;               // of the run's pack
  std::string account;
};

// check_room_save for the run's save folder.
using SaveCheck = std::function<Result<void, std::string>(const games::Status&)>;

RoomOutcome judge_run_end(const RunEnd& end, const SaveCheck& check_save);

// An exit code as a signed 32-bit number (a Windows exception code reads negative), or
// "unknown".
std::string exit_code_text(std::optional<std::uint32_t> exit_code);

// The player reports ready: its state is exactly "ready" or it has drawn a frame.
bool reports_ready(const games::Status& status);

}  // namespace quorin::room
