// adopted.json and the save file. The input is a status.json text, a NUL, then the other file's
// text: the adoption test reads it as adopted.json, the room's save check as save.json against
// the status (or a status that saved at the origin), and the games status as a free value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/json_reader.h"
#include "quorin/games/player_status.h"
#include "quorin/games/save_check.h"
#include "quorin/games/saves.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::fuzz::FuzzInput input(data, size);
  const std::string_view status_text = input.until('\0');
  const std::string_view text = input.rest();

  const bool names = quorin::games::adoption_names(text, "a1");
  if (names)
    FUZZ_CHECK(text.find("a1") != std::string_view::npos ||
               text.find('\\') != std::string_view::npos);
  const std::string adopted = quorin::games::adopted_text("a1", "room");
  FUZZ_CHECK(quorin::games::adoption_names(adopted, "a1"));

  quorin::games::Status status =
      quorin::games::parse_status(status_text).value_or(quorin::games::Status{});
  const auto checked = quorin::games::check_saved_position(status, text);
  const auto value = quorin::games::read_json_value(text);
  if (!value) FUZZ_CHECK(!checked && checked.error() == "the save file is not readable");
  return 0;
}
