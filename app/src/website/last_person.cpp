#include "website/last_person.h"

#include <system_error>

#include "quorin/games/json_reader.h"
#include "quorin/games/json_writer.h"
#include "quorin/platform/file.h"

namespace quorin::website {

// account.json's members, "id" first; found by the JSON reader and writer through Person.
inline auto json_record_spec(games::JsonTag<Person>) {
  return games::json_record<Person>("Person", games::UnknownFields::kSkip,
                                    games::json_field("id", &Person::id),
                                    games::json_field("email", &Person::email));
}

std::optional<Person> read_last_person(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  auto person = games::read_json_record<Person>(*text);
  if (!person) return std::nullopt;
  return std::move(person).value();
}

bool write_last_person(const std::filesystem::path& path, const Person& person) {
  return platform::write_whole_file(path, games::write_record_compact(person)).has_value();
}

void remove_last_person(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace quorin::website
