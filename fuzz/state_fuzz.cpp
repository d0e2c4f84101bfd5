// The pack store's state.json: any text reads as a state or not at all, and a state that reads
// is written back to text that reads as the same state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/pack_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto state = quorin::games::parse_state(text);
  if (!state) return 0;
  const auto again = quorin::games::parse_state(quorin::games::state_text(*state));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *state);
  const std::uint64_t newest = quorin::games::newest_version(*state);
  FUZZ_CHECK(newest == 0 || newest == state->current || newest == state->previous);
  return 0;
}
