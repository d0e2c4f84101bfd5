/*
 * Builds the framework's permission manifests anew on every call. Each event command gets a pair
 * of permissions, one that allows it and one that denies it, and the default sets refer to
 * permissions by identifier text alone. Nothing here checks those texts, so a permission renamed
 * in the loop must be renamed in the default set too.
 */
#include "framework/framework_permissions.h"

namespace quorin::framework {
namespace {

Permission allowing(std::string identifier, std::string command) {
  Permission permission;
  permission.identifier = std::move(identifier);
  permission.allowed_commands = {std::move(command)};
  return permission;
}

Permission denying(std::string identifier, std::string command) {
  Permission permission;
  permission.identifier = std::move(identifier);
  permission.denied_commands = {std::move(command)};
  return permission;
}

PermissionManifest event_manifest() {
  PermissionManifest manifest;
  // Only the identifiers take hyphens: "emit_to" yields "allow-emit-to" and "deny-emit-to", while
  // both permissions still list the command itself as "emit_to".
  for (const char* command : {"emit", "emit_to", "listen", "unlisten"}) {
    std::string words = command;
    for (char& c : words) {
      if (c == '_') c = '-';
    }
    manifest.permissions.emplace("allow-" + words, allowing("allow-" + words, command));
    manifest.permissions.emplace("deny-" + words, denying("deny-" + words, command));
  }
  manifest.default_set =
      PermissionSet{"default",
                    "Listening to, unlistening from and sending events.",
                    {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}};
  return manifest;
}

}  // namespace

std::map<std::string, PermissionManifest> framework_manifests() {
  std::map<std::string, PermissionManifest> manifests;
  PermissionManifest core;
  core.default_set = PermissionSet{
      "default", "The default sets of the framework's modules.", {"core:event:default"}};
  manifests.emplace("core", std::move(core));
  manifests.emplace("core:event", event_manifest());
  return manifests;
}

}  // namespace quorin::framework
