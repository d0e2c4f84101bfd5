/*
 * Parses the player's arguments in two stretches divided by "--": engine options before it, game
 * arguments after it. The first stretch takes an option and its value as two arguments, the second
 * takes name and value joined by "=". The first misfit ends the parse with an error, and a
 * CommandLine is handed out just when everything fitted. Numbers go through one helper that
 * accepts a text in full or not at all.
 */
#include "command_line.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>
#include <system_error>

namespace quorin::test_player {
namespace {

// The whole text must be one number that fits the type. For a 32-bit unsigned value "60" passes,
// while "60x", " 60", "-1" and "4294967296" give none.
template <class Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at the first separator, so "-5,10" gives -5 and 10, while "1,2,3" fails because "2,3" is
// no number. The outputs are written after both halves have parsed.
template <class First, class Second>
bool pair_of(std::string_view text, char separator, First& first, Second& second) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  const auto a = number<First>(text.substr(0, at));
  const auto b = number<Second>(text.substr(at + 1));
  if (!a || !b) return false;
  first = *a;
  second = *b;
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::optional<std::int64_t> wid;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resolution;
  auto fail = [](std::string why) { return ParsedCommandLine{std::nullopt, std::move(why)}; };

  std::size_t i = 0;
  for (; i < arguments.size() && arguments[i] != "--"; ++i) {
    const std::string& option = arguments[i];
    // Worked out ahead of the value, so an unknown option is reported as unknown even when it is
    // the last argument.
    const bool takes_value = option == "--log-file" || option == "--max-fps" || option == "--wid" ||
                             option == "--position" || option == "--resolution";
    if (option == "--headless") {
      if (line.headless) return fail("repeated option " + option);
      line.headless = true;
      continue;
    }
    if (!takes_value) return fail("unknown option " + option);
    if (i + 1 >= arguments.size()) return fail("no value after " + option);
    // Whatever follows is the value, even "--": after --log-file it would be taken as the file
    // name and would not end this stretch.
    const std::string& value = arguments[++i];
    if (option == "--log-file") {
      if (line.log_file) return fail("repeated option " + option);
      line.log_file = value;
    } else if (option == "--max-fps") {
      if (line.max_fps) return fail("repeated option " + option);
      line.max_fps = number<std::uint32_t>(value);
      if (!line.max_fps) return fail("bad number after --max-fps: " + value);
    } else if (option == "--wid") {
      if (wid) return fail("repeated option " + option);
      wid = number<std::int64_t>(value);
      if (!wid) return fail("bad window id: " + value);
    } else if (option == "--position") {
      if (position) return fail("repeated option " + option);
      // The pair is created before parsing to give pair_of somewhere to write; a failed parse
      // returns at once, so the zeros never leave this function.
      position.emplace();
      if (!pair_of(value, ',', position->first, position->second)) {
        return fail("bad position: " + value);
      }
    } else {
      if (resolution) return fail("repeated option " + option);
      resolution.emplace();
      if (!pair_of(value, 'x', resolution->first, resolution->second)) {
        return fail("bad resolution: " + value);
      }
    }
  }
  if (i >= arguments.size()) return fail("no -- before the game's arguments");
  // An embedding needs its owner, place and size together; one or two of them are refused rather
  // than filled in with zeros.
  if (wid || position || resolution) {
    if (!wid || !position || !resolution) {
      return fail("--wid, --position and --resolution come together");
    }
    line.embed =
        Embedding{*wid, position->first, position->second, resolution->first, resolution->second};
  }

  bool have_pack = false;
  bool have_status = false;
  bool have_save = false;
  // i still points at "--", so the loop starts by stepping over it.
  for (++i; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // False means either another prefix or a repeat. A repeated argument thus falls through to the
    // last fail below, whose message covers both cases. The seen flag records presence, so an
    // empty value counts as given.
    auto take = [&](std::string_view prefix, bool& seen, std::string& into) {
      if (!starts_with(argument, prefix)) return false;
      if (seen) return false;
      seen = true;
      into = argument.substr(prefix.size());
      return true;
    };
    if (take("--quorin-pack=", have_pack, line.pack) ||
        take("--quorin-status=", have_status, line.status) ||
        take("--quorin-save=", have_save, line.save)) {
      continue;
    }
    if (starts_with(argument, "--quorin-autoplay=") && !line.autoplay) {
      // 18 is the length of "--quorin-autoplay=", as 20 is that of "--quorin-screenshot=" below.
      const std::string_view text = std::string_view(argument).substr(18);
      // The launcher sends a plain decimal: no exponent, no sign other than "-".
      if (text.find_first_not_of("-0123456789.") != std::string_view::npos) {
        return fail("bad autoplay: " + argument);
      }
      // The character check has already shut out "1e5", "inf" and "nan", which from_chars would
      // read. A text such as "1-2" gets past it and fails here, since parsing stops at the second
      // sign.
      line.autoplay = number<double>(text);
      if (!line.autoplay) return fail("bad autoplay: " + argument);
      continue;
    }
    if (starts_with(argument, "--quorin-screenshot=") && !line.screenshot) {
      line.screenshot = argument.substr(20);
      continue;
    }
    return fail("unknown or repeated game argument " + argument);
  }
  if (!have_pack || !have_status || !have_save) {
    return fail("--quorin-pack=, --quorin-status= and --quorin-save= are required");
  }
  return ParsedCommandLine{std::move(line), {}};
}

}  // namespace quorin::test_player
