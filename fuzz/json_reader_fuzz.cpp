// The strict JSON reader over any text: it never fails other than with a message, and what it
// accepts the writers write back to text that reads as the same value, compact and pretty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = quorin::games::read_json_value(text);
  if (!value) {
    FUZZ_CHECK(!value.error().empty());
    return 0;
  }
  for (const std::string& written :
       {quorin::games::write_json_compact(*value), quorin::games::write_json_pretty(*value)}) {
    FUZZ_CHECK(quorin::platform::is_utf8(written));
    auto again = quorin::games::read_json_value(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *value);
  }
  return 0;
}
