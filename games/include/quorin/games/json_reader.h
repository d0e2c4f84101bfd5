// The strict JSON reader of the game library. Every record the library reads (a file, the
// credential store, a server's answer) goes through it:
// - exactly one JSON text: the value, then only space, tab, carriage return and line feed; a
//   leading byte-order mark is refused, a comma before a closing bracket or brace is refused,
//   nesting deeper than 127 arrays or objects is refused (inside skipped members too);
// - strings are valid UTF-8; integers are JSON integers only (1.0, 1e0 and -0 are floating
//   point; a number beyond 64 bits is floating point too);
// - typed records (json_record.h): "duplicate field `{}`", "missing field `{}`", unknown members
//   skipped or refused as declared, and also accepted as an array of their members in declared
//   order (exactly that many).
// Every error text ends " at line {L} column {C}" (1-based line; the column of the last byte read
// on that line, 0 right after a line feed): a duplicate or unknown member at the closing quote of
// its key, a missing member at the record's closing brace (or bracket for the array form), a
// wrong type at the last byte of the offending value. No text of the underlying parser shows.
//
// Thread-safe: the functions keep no state.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "quorin/games/json_codec.h"
#include "quorin/games/json_record.h"
#include "quorin/platform/result.h"

namespace quorin::games {

// A free value (keys sorted). A key given twice keeps its last value.
Result<nlohmann::json, std::string> read_json_value(std::string_view text);

// A typed value: a declared record, or any member type of json_record.h (std::vector<Event>,
// std::uint64_t, ...).
template <json_detail::JsonCodable T>
Result<T, std::string> read_json_record(std::string_view text) {
  T value{};
  auto parsed = json_detail::parse(text, &value, [](void* target, json_detail::ValueEvent& first) {
    return json_detail::JsonCodec<T>::open(*static_cast<T*>(target), first);
  });
  if (!parsed) return unexpected(std::move(parsed).error());
  return value;
}

}  // namespace quorin::games
