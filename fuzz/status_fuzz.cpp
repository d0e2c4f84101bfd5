// The player's status.json: any text reads as a Status or not at all, and a Status that reads
// is given to the page as a JSON value without failing, non-finite coordinates as null.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/player_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto status = quorin::games::parse_status(text);
  if (!status) return 0;
  const nlohmann::json value = quorin::games::status_json(*status);
  FUZZ_CHECK(value.is_object() && value.size() == 11);
  for (std::size_t i = 0; i < 3; ++i) {
    FUZZ_CHECK(std::isfinite(status->position[i]) ? value["position"][i].is_number()
                                                  : value["position"][i].is_null());
  }
  static_cast<void>(value.dump());
  return 0;
}
