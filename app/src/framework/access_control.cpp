/*
 * Decides whether a web view may run a command. Authority::check looks the command key up in a
 * table of denials and then in one of permissions, each mapping a key to its grants. A grant
 * applies when its execution context equals the invoker's and one of its label patterns matches.
 * Nothing here changes the tables, and a checked key without an applicable grant is refused.
 */
#include "framework/access_control.h"

#include <algorithm>

namespace quorin::framework {
namespace {

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtracking point for the last '*'.
  std::size_t p = 0, t = 0;
  // With "a*c" against "abcbc", the star sits at 1 and the first 'c' matches at 2, but text
  // remains. The match then restarts just after the star, with resume moved on by one each time,
  // until the 'c' at 4 ends both strings.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool names_invoker(const Grant& grant, const Invoker& invoker) {
  const auto matches = [](const std::vector<LabelPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const LabelPattern& pattern) { return pattern.matches(label); });
  };
  // One match on either label is enough, and a grant with both lists empty names nobody.
  return matches(grant.webviews, invoker.webview_label) ||
         matches(grant.windows, invoker.window_label);
}

bool any_grant_applies(const std::map<std::string, std::vector<Grant>>& table, std::string_view key,
                       const Invoker& invoker) {
  const auto found = table.find(std::string(key));
  // A key without an entry has no grants, so it is not denied by one table and not allowed by the
  // other.
  if (found == table.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(), [&](const Grant& grant) {
    return grant.context == invoker.context && names_invoker(grant, invoker);
  });
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const {
  return glob_matches(text_, label);
}

std::string plugin_command_key(std::string_view module, std::string_view command) {
  return "plugin:" + std::string(module) + "|" + std::string(command);
}

Result<void, std::string> Authority::check(std::string_view command_key,
                                           const Invoker& invoker) const {
  const bool is_app_command = !command_key.starts_with("plugin:");
  if (is_app_command && !check_app_commands) return {};
  // A denial wins over a permission for the same key, whatever patterns the two grants use.
  const bool denied = any_grant_applies(denied_commands, command_key, invoker);
  if (!denied && any_grant_applies(allowed_commands, command_key, invoker)) return {};
  return unexpected("Command " + std::string(command_key) + " not allowed by ACL");
}

bool Authority::grants_anything_to(std::string_view webview_label,
                                   std::string_view window_label) const {
  // names_invoker does not read the context, so grants for remote content count here too; the
  // denials are not consulted.
  const Invoker invoker{webview_label, window_label, ExecutionContext::local};
  return std::any_of(allowed_commands.begin(), allowed_commands.end(), [&](const auto& entry) {
    return std::any_of(entry.second.begin(), entry.second.end(),
                       [&](const Grant& grant) { return names_invoker(grant, invoker); });
  });
}

}  // namespace quorin::framework
