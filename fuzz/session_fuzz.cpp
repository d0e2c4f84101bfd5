// The session entry's stored text: any text reads as a session or as none, a session that reads
// has a token fit for a header (and an account id fit for one, or none), and its stored text
// reads back as the same session.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto session = quorin::games::read_saved(text);
  if (!session) return 0;
  FUZZ_CHECK(quorin::games::header_safe(session->token));
  FUZZ_CHECK(!session->account || quorin::games::header_safe(*session->account));
  const auto again = quorin::games::read_saved(quorin::games::saved_text(*session));
  FUZZ_CHECK(again.has_value() && *again == *session);
  return 0;
}
