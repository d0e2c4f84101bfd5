/*
 * Reads the arguments from left to right and fills a CommandLine through two tables that pair an
 * option's name with the field it sets. Paths keep the system's own text, while names and text
 * values pass through to_unicode, whose two overloads let the same parser compile for narrow and
 * wide arguments. Unknown or unreadable arguments are skipped.
 */
#include "main/command_line.h"

#include <cstdint>

#include "framework/utf8.h"

namespace quorin::app {

std::optional<std::string> to_unicode(const std::string& text) {
  if (!framework::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> to_unicode(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto code = static_cast<std::uint32_t>(text[i]);
    // Surrogates are joined only where wchar_t has 16 bits; with a wider wchar_t they fall to the
    // next branch and are refused.
    if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDFFF) {
      // A surrogate pair, or text that is not Unicode.
      if (code > 0xDBFF || i + 1 >= text.size()) return std::nullopt;
      const auto low = static_cast<std::uint32_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of `i` then keeps the low half from being read again as a lone
      // surrogate.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return std::nullopt;
    }
    // The size of the code point picks one to four UTF-8 bytes, the later ones holding six bits
    // each: 0xE9 becomes C3 A9, 0x20AC becomes E2 82 AC and 0x1F600 becomes F0 9F 98 80.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

CommandLine parse_command_line(const std::vector<OsText>& arguments) {
  CommandLine line;
  using PathField = std::optional<std::filesystem::path> CommandLine::*;
  using TextField = std::optional<std::string> CommandLine::*;
  struct PathOption {
    const char* name;
    PathField field;
  };
  struct TextOption {
    const char* name;
    TextField field;
  };
  // A new value option needs a field and a row in one of these tables; the loop below handles the
  // rest.
  const PathOption path_options[] = {
      {"--fixture", &CommandLine::fixture},
      {"--report", &CommandLine::report},
      {"--screenshot", &CommandLine::screenshot},
  };
  const TextOption text_options[] = {
      {"--automation", &CommandLine::automation},
      {"--account", &CommandLine::account},
  };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::optional<std::string> name = to_unicode(arguments[i]);
    if (!name) continue;  // not Unicode: only this argument is consumed
    if (*name == "--games") {
      line.games = true;
      continue;
    }
    // Every value option takes the next argument, whatever it is; a repeat replaces.
    const bool has_value = i + 1 < arguments.size();
    bool matched = false;
    for (const auto& option : path_options) {
      if (*name != option.name) continue;
      matched = true;
      (line.*option.field).reset();
      if (has_value) (line.*option.field) = std::filesystem::path(arguments[i + 1]);
    }
    // A value that is not Unicode leaves the field empty but is still consumed. A repeat without a
    // value also clears what came before: "--account a --account" ends with no account.
    for (const auto& option : text_options) {
      if (*name != option.name) continue;
      matched = true;
      (line.*option.field) = has_value ? to_unicode(arguments[i + 1]) : std::nullopt;
    }
    // Skips the value so that it is not read as an option: in "--report --games" the report path
    // is "--games" and `games` stays false. An unknown name consumes only itself.
    if (matched && has_value) ++i;
  }
  return line;
}

}  // namespace quorin::app
