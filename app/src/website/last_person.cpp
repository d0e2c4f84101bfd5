#include "website/last_person.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"
#include "quorin/platform/file_system.h"

namespace quorin::website {

// account.json's members, "id" first; found by the JSON reader and writer through Person.
inline auto json_record_spec(games::JsonTag<Person>) {
  return games::json_record<Person>("Person", games::UnknownFields::kSkip,
                                    games::json_field("id", &Person::id),
                                    games::json_field("email", &Person::email));
}

std::optional<Person> read_last_person(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path, kMaxAccountFileBytes);
  if (!text) return std::nullopt;
  return parse_last_person(*text);
}

std::optional<Person> parse_last_person(std::string_view text) {
  auto person = games::read_json_record<Person>(text);
  if (!person) return std::nullopt;
  return std::move(person).value();
}

bool write_last_person(const std::filesystem::path& path, const Person& person) {
  // A name of this write's own: two checks at once each rename a whole file over account.json,
  // and a crash leaves the old one, never a torn one.
  static std::atomic<std::uint64_t> writes{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = path;
  temporary += "." + std::to_string(stamp) + "-" + std::to_string(writes.fetch_add(1)) + ".tmp";
  if (!platform::write_whole_file(temporary, games::write_record_compact(person))) {
    remove_last_person(temporary);
    return false;
  }
  if (!platform::rename_replacing(temporary, path)) {
    remove_last_person(temporary);
    return false;
  }
  return true;
}

void remove_last_person(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace quorin::website
