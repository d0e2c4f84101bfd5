#include "quorin/games/rejection.h"

#include <nlohmann/json.hpp>

namespace quorin::games {
namespace {

struct KindText {
  std::string_view name;
  std::string_view before;  // the sentence around the detail
  std::string_view after;
};

KindText kind_text(RejectionKind kind) {
  switch (kind) {
    case RejectionKind::signature:
      return {"signature", "The signature did not verify: ", "."};
    case RejectionKind::incompatible:
      return {"incompatible", "This pack does not fit this player: ", "."};
    case RejectionKind::corrupt:
      return {"corrupt", "The download is damaged: ", "."};
    case RejectionKind::failed_to_start:
      return {"failed-to-start", "The pack did not start: ", "."};
    case RejectionKind::unavailable:
      return {"unavailable", "", ""};  // the detail is itself the sentence
  }
  return {"corrupt", "The download is damaged: ", "."};
}

constexpr std::string_view kEllipsis = "\u2026";

bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string excerpt(std::string_view text) {
  if (text.size() <= kMaxExcerptBytes) return std::string(text);
  std::size_t end = kMaxExcerptBytes - kEllipsis.size();
  // Back over at most the three continuation bytes of one character; a text that is not UTF-8
  // is cut where it is, and the writers replace what is left of a broken character.
  for (int step = 0; step < 3 && is_continuation_byte(text[end]); ++step) --end;
  std::string cut(text.substr(0, end));
  cut.append(kEllipsis);
  return cut;
}

std::string_view rejection_kind_name(RejectionKind kind) {
  return kind_text(kind).name;
}

std::string rejection_sentence(const Rejection& rejection) {
  const KindText text = kind_text(rejection.kind);
  std::string sentence;
  sentence.reserve(text.before.size() + rejection.detail.size() + text.after.size());
  sentence.append(text.before).append(rejection.detail).append(text.after);
  return sentence;
}

nlohmann::json rejection_json(const Rejection& rejection) {
  nlohmann::json object = nlohmann::json::object();
  object["kind"] = std::string(rejection_kind_name(rejection.kind));
  object["detail"] = rejection.detail;
  return object;
}

}  // namespace quorin::games
