/*
 * Turns signed-envelope JSON into an `Envelope` and back, using the record description in
 * pack_records.h. Nothing here checks the signature; a parsed envelope still has to go through
 * `verify_envelope` before its manifest can be used.
 */
#include "quorin/games/envelope.h"

#include "pack_records.h"
#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"

namespace quorin::games {
namespace {

Rejection corrupt(std::string detail) {
  return Rejection{RejectionKind::corrupt, std::move(detail)};
}

}  // namespace

Result<Envelope, std::string> parse_envelope(std::string_view text) {
  return read_json_record<Envelope>(text);
}

Result<Envelope, Rejection> read_envelope(const std::filesystem::path& path, std::size_t limit) {
  Result<std::string, platform::OsError> bytes = platform::read_whole_file(path, limit);
  if (!bytes) {
    if (platform::is_too_large(bytes.error())) {
      return unexpected(corrupt("the manifest is too large"));
    }
    return unexpected(corrupt("the manifest is missing"));
  }
  Result<Envelope, std::string> envelope = parse_envelope(*bytes);
  // The parser's own message is dropped for a fixed text, so nothing quoted from the file reaches
  // the refusal.
  if (!envelope) return unexpected(corrupt("the manifest envelope is unreadable"));
  return std::move(envelope).value();
}

std::string envelope_text(const Envelope& envelope) {
  return write_record_compact(envelope);
}

}  // namespace quorin::games
