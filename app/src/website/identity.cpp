/*
 * Reads the person out of an identity and turns the identity into the JSON record for the page,
 * with one RecordWriter overload for each alternative of the variant.
 */
#include "website/identity.h"

namespace quorin::website {
namespace {

// Writes through a reference, so the record must outlive the visit. An alternative added to
// Identity needs an overload here, or std::visit does not compile.
struct RecordWriter {
  nlohmann::json& record;

  void add_person(const Person& person) const {
    record["id"] = person.id;
    record["email"] = person.email;
  }
  void operator()(const identity::Unknown&) const { record["state"] = "unknown"; }
  void operator()(const Person& person) const {
    record["state"] = "person";
    add_person(person);
  }
  void operator()(const identity::Waiting& waiting) const {
    record["state"] = "waiting";
    record["message"] = waiting.message;
  }
  void operator()(const identity::SignedOut&) const { record["state"] = "signed-out"; }
  void operator()(const identity::Offline& offline) const {
    record["state"] = "offline";
    // Without a last person the record holds "state" alone.
    if (offline.last) add_person(*offline.last);
  }
};

}  // namespace

std::optional<Person> known_person(const Identity& identity) {
  if (const auto* person = std::get_if<Person>(&identity)) return *person;
  if (const auto* offline = std::get_if<identity::Offline>(&identity)) return offline->last;
  return std::nullopt;
}

nlohmann::json identity_record(const Identity& identity) {
  nlohmann::json record = nlohmann::json::object();
  std::visit(RecordWriter{record}, identity);
  return record;
}

}  // namespace quorin::website
