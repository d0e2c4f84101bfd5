// Semantic versions (major.minor.patch, optional pre-release and build metadata) with their
// precedence rules, for the package version and the updater's comparisons.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/result.h"

namespace quorin::framework {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::vector<std::string> build;        // ignored by comparisons

  // Parses the whole text; the error names what is wrong.
  static Result<SemanticVersion, std::string> parse(std::string_view text);

  std::string to_string() const;

  // Precedence: build metadata does not count.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

}  // namespace quorin::framework
