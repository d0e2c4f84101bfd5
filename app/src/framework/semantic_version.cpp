/*
 * Reads version text into a SemanticVersion, writes it back and ranks two versions. Parsing works
 * from the end of the text: it cuts off the build metadata at the first '+', then the pre-release
 * at the first '-', and reads three numbers from what is left; the first piece that fails decides
 * the error. Identifiers are kept as text, so the comparison checks again which of them are
 * numeric.
 */
#include "framework/semantic_version.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace quorin::framework {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t, std::string> parse_number(std::string_view text, const char* what) {
  if (!is_digits(text)) return unexpected(std::string("invalid ") + what + " number");
  // A lone "0" passes and "01" does not, which leaves each number a single spelling.
  if (text.size() > 1 && text.front() == '0') {
    return unexpected(std::string(what) + " number has a leading zero");
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value cannot wrap. With value at 1844674407370955161, a
    // digit 5 still fits (the limit is 18446744073709551615), while a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return unexpected(std::string(what) + " number is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

Result<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                const char* what,
                                                                bool numeric_rule) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part fails here too, so "", "a..b" and "a." are all refused.
    if (!is_identifier(part)) return unexpected(std::string("invalid ") + what + " identifier");
    // With the rule on, "rc.01" is refused but "rc.01a" is not, as its last part is no number.
    if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0') {
      return unexpected(std::string(what) + " identifier has a leading zero");
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger, so "9" ranks below "10" and no length
    // can overflow. A hand-filled "01" would break this and rank above "2".
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with letters or hyphens: "1" before "alpha".
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += '.';
    text += part;
  }
  return text;
}

}  // namespace

Result<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  // The build goes first because it may hold hyphens itself: "1.0.0+a-b" has no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = QUORIN_TRY(parse_identifiers(rest.substr(plus + 1), "build", false));
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = QUORIN_TRY(parse_identifiers(rest.substr(dash + 1), "pre-release", true));
    rest = rest.substr(0, dash);
  }
  const std::size_t first = rest.find('.');
  const std::size_t second =
      first == std::string_view::npos ? std::string_view::npos : rest.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      rest.find('.', second + 1) != std::string_view::npos) {
    return unexpected(std::string("expected major.minor.patch"));
  }
  version.major = QUORIN_TRY(parse_number(rest.substr(0, first), "major"));
  version.minor = QUORIN_TRY(parse_number(rest.substr(first + 1, second - first - 1), "minor"));
  version.patch = QUORIN_TRY(parse_number(rest.substr(second + 1), "patch"));
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string text =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre_release.empty()) text += '-' + join(pre_release);
  if (!build.empty()) text += '+' + join(build);
  return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // false orders before true, so the side with a pre-release comes out less; two releases come
    // out equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  // When the shared identifiers are equal, the longer list ranks higher: "alpha" before "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace quorin::framework
