// How the envelope and the manifest are read and written as JSON: both refuse members they do
// not declare, and both are written in declared order.
#pragma once

#include "quorin/games/envelope.h"
#include "quorin/games/json_record.h"
#include "quorin/games/manifest.h"

namespace quorin::games {

inline auto json_record_spec(JsonTag<Manifest>) {
  return json_record<Manifest>(
      "Manifest", UnknownFields::kRefuse, json_field("format", &Manifest::format),
      json_field("game", &Manifest::game), json_field("version", &Manifest::version),
      json_field("label", &Manifest::label), json_field("engine", &Manifest::engine),
      json_field("contract", &Manifest::contract), json_field("file", &Manifest::file),
      json_field("size", &Manifest::size), json_field("sha256", &Manifest::sha256));
}

inline auto json_record_spec(JsonTag<Envelope>) {
  return json_record<Envelope>(
      "Envelope", UnknownFields::kRefuse, json_field("manifest", &Envelope::manifest),
      json_field("key", &Envelope::key), json_field("signature", &Envelope::signature));
}

}  // namespace quorin::games
