/*
 * Checks which commands the page may call, by building the authority and asking it about a key, a
 * webview label and whether the content is local or remote. One sorted list holds what must be
 * granted, and a table of near misses holds what must be refused with the exact error text. The
 * permission manifest is then checked against the app's commands and the granted keys. The label
 * pattern tests at the end cover the matching of labels and wildcards by itself.
 */
#include "main/page_capability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin::app {
namespace {

using framework::ExecutionContext;
using framework::Invoker;

// Keep this in sorted order: it is compared element by element with the keys as the authority's
// container yields them. Two of the sixteen are plugin keys, which leaves fourteen app commands.
const std::vector<std::string> kGrantedKeys = {
    "app_update_cancel",
    "app_update_check",
    "app_update_install",
    "app_update_status",
    "games_play",
    "games_status",
    "games_update",
    "games_use_previous",
    "identity_check",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "room_leave",
    "room_stage",
    "set_modal",
    "show_tab",
    "sign_out",
};

TEST(PageCapability, GrantsTheSixteenKeysToTheShellWithLocalContent) {
  const auto authority = build_page_authority();
  std::vector<std::string> keys;
  for (const auto& [key, grants] : authority.allowed_commands) keys.push_back(key);
  EXPECT_EQ(keys, kGrantedKeys);
  for (const std::string& key : kGrantedKeys) {
    EXPECT_TRUE(authority.check(key, Invoker{"shell", "main", ExecutionContext::local}).has_value())
        << key;
    // One grant per key, so no second grant can widen the access to a command unnoticed.
    ASSERT_EQ(authority.allowed_commands.at(key).size(), 1u);
  }
  EXPECT_TRUE(authority.check_app_commands);
  // With nothing denied, the refusals tested below come from the lack of a matching grant and not
  // from a deny rule.
  EXPECT_TRUE(authority.denied_commands.empty());
}

// A row varies the key, the webview and the context; the window is "main" throughout.
struct Refusal {
  // Becomes part of the test's name, so it must be unique and hold just letters, digits and
  // underscores.
  const char* name;
  const char* key;
  const char* webview;
  ExecutionContext context;
};

class PageCapabilityRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(PageCapabilityRefusal, IsRefusedWithTheFrameworksMessage) {
  const Refusal& r = GetParam();
  const auto authority = build_page_authority();
  const auto checked = authority.check(r.key, Invoker{r.webview, "main", r.context});
  ASSERT_FALSE(checked.has_value());
  // The key is repeated exactly as asked, so the empty command gives two spaces in a row: "Command
  // not allowed by ACL".
  EXPECT_EQ(checked.error(), "Command " + std::string(r.key) + " not allowed by ACL");
}

// Many rows change one thing in a call that would be granted: the label, its case, the context or
// the command. The rest ask for commands outside the granted list, such as emitting an event,
// though listening to one is granted.
const Refusal kRefusals[] = {
    {"website_view", "games_play", "quorin", ExecutionContext::local},
    {"website_view_listening", "plugin:event|listen", "quorin", ExecutionContext::local},
    {"label_beginning_with_shell", "games_status", "shell2", ExecutionContext::local},
    {"empty_label", "games_status", "", ExecutionContext::local},
    {"label_in_capitals", "games_status", "Shell", ExecutionContext::local},
    {"remote_content_in_shell", "games_status", "shell", ExecutionContext::remote},
    {"remote_content_listening", "plugin:event|listen", "shell", ExecutionContext::remote},
    {"unknown_command", "games_delete", "shell", ExecutionContext::local},
    {"command_in_other_case", "Games_Play", "shell", ExecutionContext::local},
    {"sending_an_event", "plugin:event|emit", "shell", ExecutionContext::local},
    {"sending_an_event_to", "plugin:event|emit_to", "shell", ExecutionContext::local},
    {"window_command", "plugin:window|close", "shell", ExecutionContext::local},
    {"opener_command", "plugin:opener|open_url", "shell", ExecutionContext::local},
    {"updater_command", "plugin:updater|check", "shell", ExecutionContext::local},
    {"empty_command", "", "shell", ExecutionContext::local},
};

INSTANTIATE_TEST_SUITE_P(Table, PageCapabilityRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(PageCapability, ManifestHoldsAnAllowAndADenyPerCommand) {
  const auto manifest = app_permission_manifest();
  // Two permissions for each of fourteen commands make 28, so a new command changes this number
  // too.
  EXPECT_EQ(manifest.permissions.size(), 28u);
  EXPECT_FALSE(manifest.default_set.has_value());
  EXPECT_TRUE(manifest.sets.empty());
  EXPECT_FALSE(manifest.global_scope_schema.has_value());
  for (const std::string_view command : kAppCommands) {
    const auto& allow = manifest.permissions.at(permission_identifier("allow", command));
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(allow.denied_commands.empty());
    const auto& deny = manifest.permissions.at(permission_identifier("deny", command));
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(deny.allowed_commands.empty());
    for (const auto* permission : {&allow, &deny}) {
      // An optional is true when it holds a value, so this passes just when all four are unset.
      EXPECT_FALSE(permission->scope_allow || permission->scope_deny || permission->platforms ||
                   permission->version);
    }
  }
  // Underscores turn into hyphens, after the verb and one more hyphen.
  EXPECT_EQ(permission_identifier("allow", "app_update_cancel"), "allow-app-update-cancel");
  EXPECT_EQ(permission_identifier("deny", "games_use_previous"), "deny-games-use-previous");
}

TEST(PageCapability, EveryGrantedAppCommandHasItsPermissionPair) {
  const auto authority = build_page_authority();
  const auto& manifest = authority.manifests.at(kAppManifestKey);
  for (const auto& [key, grants] : authority.allowed_commands) {
    // The pair is looked up in the app's own manifest, so plugin keys are passed over.
    if (key.starts_with("plugin:")) continue;
    EXPECT_TRUE(manifest.permissions.contains(permission_identifier("allow", key))) << key;
    EXPECT_TRUE(manifest.permissions.contains(permission_identifier("deny", key))) << key;
  }
  std::vector<std::string> modules;
  for (const auto& [module, unused] : authority.manifests) modules.push_back(module);
  // The exact module list means that adding another core or plugin module to the authority fails
  // here, even if it grants nothing.
  EXPECT_EQ(modules, (std::vector<std::string>{"__app-acl__", "core", "core:event"}));
}

// Asks about a label as a whole rather than about one command; "shell2" shows that the label is
// not matched as a prefix.
TEST(PageCapability, OnlyTheShellGetsAChannel) {
  const auto authority = build_page_authority();
  EXPECT_TRUE(authority.grants_anything_to("shell", "main"));
  EXPECT_FALSE(authority.grants_anything_to("quorin", "main"));
  EXPECT_FALSE(authority.grants_anything_to("shell2", "main"));
}

// A star may stand for no characters, a question mark stands for exactly one. For "s*l" against
// "shell" the star has to take "hel": stopping at the first "l" would leave the last one
// unmatched.
TEST(LabelPattern, WildcardsAndExactLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"shell", "shell", true}, {"shell", "shell2", false}, {"shell", "shel", false},
      {"shell", "", false},     {"sh*", "shell", true},     {"*", "", true},
      {"?hell", "shell", true}, {"?hell", "hell", false},   {"s*l", "shell", true},
      {"s*x", "shell", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framework::LabelPattern(c.pattern).matches(c.label), c.matches)
        << c.pattern << " / " << c.label;
  }
}

}  // namespace
}  // namespace quorin::app
