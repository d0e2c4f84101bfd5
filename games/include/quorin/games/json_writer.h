// Writing JSON text. Free values (nlohmann::json) keep their keys sorted in byte order; typed
// records (json_record.h) are written through nlohmann::ordered_json in declared order, a
// std::optional that is none as null.
//
// Two forms: pretty (two-space indent, "key": value, empty arrays and objects as [] and {}, no
// final line break) and compact (no blanks at all). Text that is not valid UTF-8 inside a value
// (an operating-system message, a path) never fails: each bad byte becomes U+FFFD.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "quorin/games/json_codec.h"
#include "quorin/games/json_record.h"

namespace quorin::games {

std::string write_json_pretty(const nlohmann::json& value);
std::string write_json_pretty(const nlohmann::ordered_json& value);
std::string write_json_compact(const nlohmann::json& value);
std::string write_json_compact(const nlohmann::ordered_json& value);

// The record as an object in declared order.
template <JsonRecord T>
nlohmann::ordered_json record_to_ordered_json(const T& record) {
  return json_detail::JsonCodec<T>::template write<nlohmann::ordered_json>(record);
}

// The record as a free value, its keys sorted (for answers built as JSON values).
template <JsonRecord T>
nlohmann::json record_to_json(const T& record) {
  return json_detail::JsonCodec<T>::template write<nlohmann::json>(record);
}

// The record's text in declared order.
template <JsonRecord T>
std::string write_record_pretty(const T& record) {
  return write_json_pretty(record_to_ordered_json(record));
}
template <JsonRecord T>
std::string write_record_compact(const T& record) {
  return write_json_compact(record_to_ordered_json(record));
}

}  // namespace quorin::games
