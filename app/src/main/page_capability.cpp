/*
 * Derives the access tables from the single list kAppCommands: a manifest with an allow and a deny
 * permission for each command, and an authority that grants each one to the page's web view. A
 * command added to that list gets its permissions and its grant with no change here.
 */
#include "main/page_capability.h"

#include "framework/framework_permissions.h"

namespace quorin::app {

std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier += '-';
  // "allow" with "games_use_previous" gives "allow-games-use-previous". Names that differ only in
  // hyphen and underscore would share one identifier.
  for (const char c : command) identifier += c == '_' ? '-' : c;
  return identifier;
}

framework::PermissionManifest app_permission_manifest() {
  framework::PermissionManifest manifest;
  for (const std::string_view command : kAppCommands) {
    framework::Permission allow;
    allow.identifier = permission_identifier("allow", command);
    allow.allowed_commands = {std::string(command)};
    manifest.permissions.emplace(allow.identifier, allow);

    framework::Permission deny;
    deny.identifier = permission_identifier("deny", command);
    deny.denied_commands = {std::string(command)};
    manifest.permissions.emplace(deny.identifier, deny);
  }
  return manifest;
}

framework::Authority build_page_authority() {
  framework::Authority authority;
  authority.check_app_commands = true;
  authority.manifests = framework::framework_manifests();
  authority.manifests.emplace(kAppManifestKey, app_permission_manifest());

  // Resolved from the capability: the page's web view, no window, local content, no scope.
  const auto grant = [] {
    framework::Grant one;
    one.context = framework::ExecutionContext::local;
    one.webviews.emplace_back(kShellWebview);
    return one;
  };
  for (const std::string_view command : kAppCommands) {
    authority.allowed_commands[std::string(command)].push_back(grant());
  }
  // Plugin commands are filed under a key built from plugin and command, so they are granted apart
  // from the loop above.
  authority.allowed_commands[framework::plugin_command_key("event", "listen")].push_back(grant());
  authority.allowed_commands[framework::plugin_command_key("event", "unlisten")].push_back(grant());
  return authority;
}

}  // namespace quorin::app
