/*
 * Reads and writes manifest JSON through its declared record; value ranges and fit to the player
 * are left to `check_manifest`.
 */
#include "quorin/games/manifest.h"

#include "pack_records.h"
#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"

namespace quorin::games {

Result<Manifest, std::string> parse_manifest(std::string_view bytes) {
  return read_json_record<Manifest>(bytes);
}

std::string manifest_text(const Manifest& manifest) {
  return write_record_compact(manifest);
}

}  // namespace quorin::games
