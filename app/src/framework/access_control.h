// The access check on every command a web view invokes: permission manifests and the resolved
// capability tables, fixed at build time, and the check itself.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/result.h"

namespace quorin::framework {

// A label pattern: '*' matches any run of characters, '?' any one; every other character
// matches itself, so a pattern without wildcards matches that one label exactly.
class LabelPattern {
 public:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<nlohmann::json> scope_allow;
  std::optional<nlohmann::json> scope_deny;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Where the invoking content comes from: the application's own assets, or anywhere else.
enum class ExecutionContext { local, remote };

struct Grant {
  ExecutionContext context = ExecutionContext::local;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
  std::optional<nlohmann::json> scope;
};

// Who invokes a command.
struct Invoker {
  std::string_view webview_label;
  std::string_view window_label;
  ExecutionContext context = ExecutionContext::remote;
};

// The key of a framework module's or service's command: "plugin:{module}|{command}".
std::string plugin_command_key(std::string_view module, std::string_view command);

struct Authority {
  // When set, the application's own commands are checked like the framework's.
  bool check_app_commands = true;
  std::map<std::string, PermissionManifest> manifests;         // by module name
  std::map<std::string, std::vector<Grant>> allowed_commands;  // by command key
  std::map<std::string, std::vector<Grant>> denied_commands;

  // Lets the call through, or answers "Command {key} not allowed by ACL".
  Result<void, std::string> check(std::string_view command_key, const Invoker& invoker) const;

  // Whether any grant names this web view or window at all; only such web views get a channel.
  bool grants_anything_to(std::string_view webview_label, std::string_view window_label) const;
};

}  // namespace quorin::framework
