/*
 * Turns a session into compact JSON text and back, checking on the way in that its values can
 * stand in a header line.
 */
#include "quorin/games/session.h"

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"

namespace quorin::games {

bool header_safe(std::string_view text) {
  // The length 3 is needed for the NUL to count as one of the characters searched for.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string saved_text(const Session& session) {
  return write_record_compact(session);
}

std::optional<Session> read_saved(std::string_view text) {
  auto read = read_json_record<Session>(text);
  if (!read || !header_safe(read->token)) return std::nullopt;
  // An unfit account is dropped and the session kept, whereas an unfit token voids the whole
  // session.
  if (read->account && !header_safe(*read->account)) read->account.reset();
  return std::move(read).value();
}

}  // namespace quorin::games
