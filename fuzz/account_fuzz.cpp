// account.json, the last person seen: any text names a person or nobody, and a person's own
// record reads back as the same person.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fuzz_input.h"
#include "website/last_person.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto person = quorin::website::parse_last_person(text);
  if (!person) return 0;
  const std::string record =
      nlohmann::ordered_json{{"id", person->id}, {"email", person->email}}.dump();
  FUZZ_CHECK(quorin::website::parse_last_person(record) == person);
  return 0;
}
