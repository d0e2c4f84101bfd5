/*
 * Reads a run's settings out of the pack's own bytes. It skips the fixed header, finds where the
 * leading JSON object ends, parses just that stretch and copies each member over the defaults of
 * Behaviour. Problems inside the object surface as exceptions, from the JSON library or from the
 * name lookups, and read_behaviour turns them into an error text, so its caller gets either a
 * behaviour or a reason.
 */
#include "behaviour.h"

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string_view>

namespace quorin::test_player {
namespace {

constexpr std::size_t kHeaderSize = 20;

// The length of the JSON object at the start of `text`, or 0 when none is complete there.
std::size_t object_length(std::string_view text) {
  // The brace must be the very first byte after the header; even a blank before it counts as no
  // object.
  if (text.empty() || text.front() != '{') return 0;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Braces inside strings must not count: {"a":"}"} followed by filler gives 9, because the brace
  // in quotes is skipped. Braces and brackets share one depth, so a mismatched pair can pass here
  // and is left for the parser to refuse.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // An escape covers exactly one character, so an escaped quote does not end the string, while
      // a quote after an escaped backslash does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
  }
  return 0;
}

// Throws for an unknown name; the call sits inside read_behaviour's try block, so the text ends up
// in the returned error.
Stop stop_named(const std::string& name) {
  if (name == "exit") return Stop::exit;
  if (name == "hang") return Stop::hang;
  if (name == "crash") return Stop::crash;
  throw std::invalid_argument("unknown stop \"" + name + "\"");
}

WindowKind window_named(const std::string& name) {
  if (name == "owned") return WindowKind::owned;
  if (name == "unowned") return WindowKind::unowned;
  if (name == "none") return WindowKind::none;
  throw std::invalid_argument("unknown window \"" + name + "\"");
}

}  // namespace

ReadBehaviour read_behaviour(const std::string& pack_bytes) {
  if (pack_bytes.size() < kHeaderSize) return {std::nullopt, "the pack is shorter than its header"};
  const std::string_view payload = std::string_view(pack_bytes).substr(kHeaderSize);
  const std::size_t length = object_length(payload);
  Behaviour behaviour;
  // No object at the start, or one that never closes, means a run with all the defaults rather
  // than an error.
  if (length == 0) return {behaviour, {}};
  try {
    const nlohmann::json given = nlohmann::json::parse(payload.substr(0, length));
    // An unknown member is refused, so a misspelt name cannot quietly leave a default in force.
    // The members saved, saveError and extra are kept as raw JSON without a type check; the others
    // must convert to their field's type or the read fails.
    for (const auto& [key, value] : given.items()) {
      if (key == "status")
        behaviour.status = value.get<bool>();
      else if (key == "ready")
        behaviour.ready = value.get<bool>();
      else if (key == "frames")
        behaviour.frames = value.get<std::uint64_t>();
      else if (key == "contract")
        behaviour.contract = value.get<std::uint32_t>();
      else if (key == "version")
        behaviour.version = value.get<std::uint64_t>();
      else if (key == "label")
        behaviour.label = value.get<std::string>();
      else if (key == "state")
        behaviour.state = value.get<std::string>();
      else if (key == "saved")
        behaviour.saved = value;
      else if (key == "saveError")
        behaviour.save_error = value;
      else if (key == "omit")
        behaviour.omit = value.get<std::vector<std::string>>();
      else if (key == "extra")
        behaviour.extra = value;
      else if (key == "statusText")
        behaviour.status_text = value.get<std::string>();
      else if (key == "start")
        behaviour.start = value.get<std::array<double, 3>>();
      else if (key == "save")
        behaviour.save = value.get<std::string>();
      else if (key == "saveOffset")
        behaviour.save_offset = value.get<double>();
      else if (key == "playMs")
        behaviour.play_ms = value.get<std::uint64_t>();
      else if (key == "playUntil")
        behaviour.play_until = value.get<std::string>();
      else if (key == "stop")
        behaviour.stop = stop_named(value.get<std::string>());
      else if (key == "exit")
        behaviour.exit = value.get<int>();
      else if (key == "window")
        behaviour.window = window_named(value.get<std::string>());
      else if (key == "windowMs")
        behaviour.window_ms = value.get<std::uint64_t>();
      else if (key == "decoy")
        behaviour.decoy = value.get<bool>();
      else if (key == "readyState")
        behaviour.ready_state = value.get<std::string>();
      else if (key == "closeMs")
        behaviour.close_ms = value.get<std::uint64_t>();
      else
        throw std::invalid_argument("unknown member \"" + key + "\"");
    }
    // The save mode stays a string, so its value is checked here, after the loop. A payload
    // without the member passes with the default "write".
    if (behaviour.save != "write" && behaviour.save != "none" && behaviour.save != "garbage") {
      throw std::invalid_argument("unknown save \"" + behaviour.save + "\"");
    }
  } catch (const std::exception& error) {
    return {std::nullopt, std::string("bad behaviour payload: ") + error.what()};
  }
  return {behaviour, {}};
}

}  // namespace quorin::test_player
