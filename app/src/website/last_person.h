// account.json: the last person seen signed in on this computer, so that an offline identity can
// still name them. Any thread; nothing here reports an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "website/identity.h"

namespace quorin::website {

// The largest account.json that is read.
inline constexpr std::size_t kMaxAccountFileBytes = 64 * 1024;

// The person in account.json, or none when the file is missing, unreadable or not exactly an
// object with the texts "id" and "email" (other members are ignored; a repeated one is not).
std::optional<Person> read_last_person(const std::filesystem::path& path);

// The same over account.json's text.
std::optional<Person> parse_last_person(std::string_view text);

// Writes {"id":...,"email":...} compact, "id" first, to a temporary name that is then renamed
// over account.json; answers whether the write went through.
bool write_last_person(const std::filesystem::path& path, const Person& person);

// Removes account.json; a missing file is fine.
void remove_last_person(const std::filesystem::path& path);

}  // namespace quorin::website
