// settings.json: any text reads as the record or as none (a first launch), and a record that
// reads is written to text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "main/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = quorin::app::parse_settings(text);
  if (!settings) return 0;
  const auto again = quorin::app::parse_settings(quorin::app::settings_text(*settings));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->first_run == settings->first_run && again->launches == settings->launches &&
             again->version == settings->version && again->updated_from == settings->updated_from);
  static_cast<void>(quorin::app::settings_to_json(*settings).dump());
  return 0;
}
