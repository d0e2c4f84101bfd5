// The UTF-8 rules: the platform's measure in UTF-16 units and the application's check agree on
// what is UTF-8, and the measure is what Qt's own conversion to UTF-16 gives; the JSON writer
// turns any text into UTF-8.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/utf8.h"
#include "fuzz_input.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto units = quorin::platform::utf16_length(text);
  FUZZ_CHECK(units.has_value() == quorin::framework::is_valid_utf8(text));
  if (units) {
    // Qt drops a byte-order mark at the start; one letter in front keeps it.
    const std::string guarded = "x" + std::string(text);
    const QString converted =
        QString::fromUtf8(guarded.data(), static_cast<qsizetype>(guarded.size()));
    FUZZ_CHECK(static_cast<std::size_t>(converted.size()) == *units + 1);
    FUZZ_CHECK(converted.toStdString() == guarded);
  }
  const std::string written = quorin::games::write_json_compact(nlohmann::json(std::string(text)));
  FUZZ_CHECK(quorin::platform::is_utf8(written));
  return 0;
}
