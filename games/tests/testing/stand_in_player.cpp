#include "testing/stand_in_player.h"

#include <sstream>

#include "testing/temp_folder.h"

namespace quorin::testing {

std::filesystem::path stand_in_player() {
#if defined(_WIN32)
  return std::filesystem::path(QUORIN_BINARY_DIR) / "app" / "player" / "quorin-player.exe";
#else
  return std::filesystem::path(QUORIN_BINARY_DIR) / "app" / "player" / "quorin-player";
#endif
}

SignedPack write_stand_in_pack(const std::filesystem::path& folder, const nlohmann::json& behaviour,
                               std::uint64_t version) {
  SignedPackOptions options;
  options.version = version;
  // The payload starts right after the 20-byte header. At the default size of 4096, JSON over 4076
  // bytes is cut off, and shorter JSON is followed by filler.
  options.pack.payload = behaviour.dump();
  return write_signed_pack(folder, options);
}

std::string stand_in_pack_bytes(const nlohmann::json& behaviour) {
  GodotPackSpec spec;
  spec.payload = behaviour.dump();
  return make_godot_pack(spec);
}

std::vector<std::string> log_values(const std::filesystem::path& log, std::string_view prefix) {
  std::istringstream lines(read_file(log));
  std::vector<std::string> values;
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can match only at the line's start; "env: A=1" with
    // prefix "env: " gives "A=1".
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
  }
  return values;
}

}  // namespace quorin::testing
