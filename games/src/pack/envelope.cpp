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

Result<Envelope, Rejection> read_envelope(const std::filesystem::path& path) {
  // One byte over the limit is enough to know the file is too large.
  Result<std::string, platform::OsError> bytes =
      platform::read_whole_file(path, kMaxEnvelopeBytes + 1);
  if (!bytes) return unexpected(corrupt("the manifest is missing"));
  if (bytes->size() > kMaxEnvelopeBytes) return unexpected(corrupt("the manifest is too large"));
  Result<Envelope, std::string> envelope = parse_envelope(*bytes);
  if (!envelope) return unexpected(corrupt("the manifest envelope is unreadable"));
  return std::move(envelope).value();
}

std::string envelope_text(const Envelope& envelope) {
  return write_record_compact(envelope);
}

}  // namespace quorin::games
