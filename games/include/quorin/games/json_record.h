// Declaring a typed JSON record: its name, whether it refuses unknown members, and its members
// in declared order. The same declaration drives the strict reader (json_reader.h) and the
// writer in declared order (json_writer.h).
//
// A record is a default-constructible struct; declare it once, next to the struct, with a free
// function found by argument-dependent lookup:
//
//   struct PackStatus { std::uint64_t version = 0; std::string label; };
//   inline auto json_record_spec(JsonTag<PackStatus>) {
//     return json_record<PackStatus>("PackStatus", UnknownFields::kSkip,
//                                    json_field("version", &PackStatus::version),
//                                    json_field("label", &PackStatus::label));
//   }
//
// Member types understood: bool, std::uint16_t, std::uint32_t, std::uint64_t, double,
// std::string, nlohmann::json (a free value), std::optional<T>, std::vector<T>,
// std::array<T, N>, and other declared records (nested objects).
//
// Presence: a std::optional member is none when absent or null. Any other member is required
// ("missing field `{}`") unless declared FieldPresence::kDefaulted, in which case an absent
// member keeps the struct's own default value (a null is still a wrong type).
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quorin::games {

// Names the record type T in the lookup of json_record_spec.
template <class T>
struct JsonTag {};

// What a record does with a member it does not declare.
enum class UnknownFields {
  kSkip,    // skipped, whatever its value
  kRefuse,  // "unknown field `{}`, expected one of `a`, `b`"
};

enum class FieldPresence {
  kRequired,   // absent: "missing field `{}`" (std::optional members are never required)
  kDefaulted,  // absent: the member keeps the value the struct was built with
};

template <class Record, class Member>
struct JsonField {
  using record_type = Record;
  using member_type = Member;
  std::string_view name;
  Member Record::*member;
  FieldPresence presence = FieldPresence::kRequired;
};

// One member of a record: its JSON name and the struct member it is read into and written from.
template <class Record, class Member>
constexpr JsonField<Record, Member> json_field(std::string_view name, Member Record::*member,
                                               FieldPresence presence = FieldPresence::kRequired) {
  return JsonField<Record, Member>{name, member, presence};
}

template <class Record, class... Fields>
struct JsonRecordSpec {
  using record_type = Record;
  // Used in messages: "invalid type: string \"x\", expected struct {name}".
  std::string_view name;
  UnknownFields unknown = UnknownFields::kSkip;
  std::tuple<Fields...> fields;
};

// The whole declaration; `fields` in declared order (the order written, and the order of the
// array form that the reader also accepts).
template <class Record, class... Fields>
constexpr JsonRecordSpec<Record, Fields...> json_record(std::string_view name,
                                                        UnknownFields unknown, Fields... fields) {
  static_assert((std::is_same_v<typename Fields::record_type, Record> && ...),
                "every field must be a member of the record");
  static_assert(sizeof...(Fields) <= 64, "a record holds at most 64 members");
  return JsonRecordSpec<Record, Fields...>{name, unknown, std::tuple<Fields...>{fields...}};
}

// A type with a json_record_spec declaration.
template <class T>
concept JsonRecord = requires {
  json_record_spec(JsonTag<T>{});
};

}  // namespace quorin::games
