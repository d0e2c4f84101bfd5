/*
 * Decides whether a room's save can be believed after the room has ended. The room's own report is
 * judged first, then save.json is read and its position compared with the reported one. The first
 * failure ends the check with a sentence that says why.
 */
#include "quorin/games/save_check.h"

#include <cmath>
#include <cstddef>

#include "quorin/games/json_reader.h"
#include "quorin/games/saves.h"
#include "quorin/platform/file.h"

namespace quorin::games {
namespace {

constexpr double kPositionTolerance = 0.002;

}  // namespace

Result<void, std::string> check_room_save(const Status& status,
                                          const std::filesystem::path& save_folder) {
  if (status.state != "exited") {
    return unexpected(std::string("the room did not report that it exited"));
  }
  if (status.saved == false) {
    // A missing and an empty save_error both read as "unknown error", so the brackets in the
    // message are never empty.
    const std::string why = status.save_error && !status.save_error->empty()
                                ? *status.save_error
                                : std::string("unknown error");
    return unexpected("the room could not write its save (" + why + ")");
  }
  auto text = platform::read_whole_file(save_folder / "save.json", kMaxSaveFileBytes);
  if (!text) {
    return unexpected("the save file could not be read (" + platform::os_error_text(text.error()) +
                      ")");
  }
  return check_saved_position(status, *text);
}

Result<void, std::string> check_saved_position(const Status& status, std::string_view save_text) {
  auto save = read_json_value(save_text);
  if (!save) return unexpected(std::string("the save file is not readable"));
  // Points into `save`, and stays null when the text is not an object or has no "position".
  const nlohmann::json* position = nullptr;
  if (save->is_object()) {
    const auto found = save->find("position");
    if (found != save->end()) position = &*found;
  }
  if (position == nullptr || !position->is_array() || position->size() != 3) {
    return unexpected(std::string("the save file holds no position"));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json& saved = (*position)[i];
    // The comparison is negated so that NaN on either side is refused too. A reported 1.5 accepts
    // a saved 1.501 (0.001 apart) and refuses 1.503.
    if (!saved.is_number() ||
        !(std::fabs(saved.get<double>() - status.position[i]) < kPositionTolerance)) {
      return unexpected(
          std::string("the save on disk does not hold the position the room reported"));
    }
  }
  return {};
}

}  // namespace quorin::games
