/*
 * Checks the configuration the application is built with, value by value, and the thread that
 * builds it. One group of tests calls build_generated_context through built_context and compares
 * the result with literal values. Another feeds has_minisign_shape with good and broken key texts.
 * The last calls build_configuration, which takes the thread starter and the builder as arguments,
 * so a test can put in a failing one and look at the exit code and message of the process.
 */
#include "main/app_config.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "framework/panic.h"
#include "framework/threads.h"
#include "main/page_assets.h"
#include "main/start_up.h"
#include "quorin/build_settings.h"
#include "quorin/platform/base64.h"
#include "updates/updater/updater_key_shape.h"

namespace quorin::app {
namespace {

using platform::encode_base64;

// EXPECT, not ASSERT, because gtest's fatal assertions work only in functions that return void.
// After a failure the caller gets an empty context, so it never reads a result that holds no
// value.
framework::AppContext built_context() {
  auto context = build_generated_context(page_assets());
  EXPECT_TRUE(context.has_value()) << (context ? "" : context.error());
  return context.has_value() ? std::move(*context) : framework::AppContext{};
}

TEST(CompiledConfiguration, HoldsTheApplicationsValues) {
  const framework::AppContext context = built_context();
  const framework::Config& config = context.config;
  EXPECT_EQ(config.product_name, std::optional<std::string>("Quorin"));
  EXPECT_EQ(config.main_executable_name, std::optional<std::string>("Quorin"));
  EXPECT_EQ(config.version, "0.2.0");
  EXPECT_EQ(config.identifier, "com.tessaly.quorin");
  EXPECT_EQ(config.csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src 'none'");
  EXPECT_TRUE(config.windows.empty()) << "every window is made at run time";
  EXPECT_TRUE(config.global_script_interface);
  EXPECT_FALSE(config.tray_icon);
  EXPECT_FALSE(config.development_csp.has_value());
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_TRUE(config.extra_response_headers.empty());
  EXPECT_TRUE(config.local_file_asset_scope.empty());
  EXPECT_EQ(config.frontend_dist, "../ui");
  EXPECT_FALSE(config.development_url.has_value());
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
  EXPECT_EQ(config.program_icon_resource, 32512);

  const framework::PackageInfo& package = context.package_info;
  EXPECT_EQ(package.name, "Quorin");
  EXPECT_EQ(package.version, (framework::SemanticVersion{0, 2, 0, {}, {}}));
  EXPECT_EQ(package.version.to_string(), "0.2.0");
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "Quorin for Windows");
  EXPECT_EQ(package.build_name, "quorin-windows");
  EXPECT_EQ(context.pattern, framework::PagePattern::plain);
  EXPECT_FALSE(context.app_icon.has_value());
  // Compared by address: the context points at the table it was given, so page_assets() has to
  // return the same object on each call.
  EXPECT_EQ(context.assets, &page_assets());
  EXPECT_EQ(context.global_scripts.size(), 2u);
}

TEST(CompiledConfiguration, UpdaterSettingsHaveNoEndpoints) {
  const framework::AppContext context = built_context();
  const nlohmann::json expected = {
      {"updater",
       {{"pubkey", quorin::build::kUpdaterPubkey},
        {"requireSignedVersion", true},
        {"windows", {{"installMode", "passive"}}}}},
  };
  // Whole JSON objects are compared, so an added key makes this fail just as a changed value does.
  EXPECT_EQ(context.config.services, expected);
  EXPECT_FALSE(context.config.services["updater"].contains("endpoints"));
}

TEST(CompiledConfiguration, DefaultWindowIconIsLoadedAsRgba) {
  const auto icon = load_default_window_icon();
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);
}

TEST(CompiledConfiguration, TwoBuildsAreIdentical) {
  const framework::AppContext first = built_context();
  const framework::AppContext second = built_context();
  EXPECT_EQ(first.config.csp, second.config.csp);
  EXPECT_EQ(first.config.services, second.config.services);
  EXPECT_EQ(first.package_info.version, second.package_info.version);
  EXPECT_EQ(first.global_scripts, second.global_scripts);
  EXPECT_EQ(first.authority.allowed_commands.size(), second.authority.allowed_commands.size());
}

// Builds the second line of a minisign key file: a two-byte algorithm tag, an 8-byte key id and a
// 32-byte key. 42 is divisible by 3, so the base64 text carries no padding.
std::string key_line(const std::string& tag) {
  std::string key = tag + std::string(8, '\x11') + std::string(32, '\x22');
  return encode_base64(key);  // 42 bytes: 56 characters
}

TEST(UpdaterKeyShape, AcceptsOnlyAMinisignPublicKeyFile) {
  const std::string comment = "untrusted comment: minisign public key: 1111111111111111";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The comment has 56 characters, so a full text is 56 + 1 + 56 + 1 = 114 bytes, which encodes to
  // 152 characters without padding. The 113-byte case also encodes to 152, the last one being
  // padding, so the encoded length alone cannot reject it. The wrong comment is 17 + 39 = 56
  // characters and the "x" takes the newline's place, so these two fail on content, not on length.
  const Case cases[] = {
      {"build setting", quorin::build::kUpdaterPubkey, true},
      {"well formed", encode_base64(comment + "\n" + key_line("Ed") + "\n"), true},
      {"not an Ed key", encode_base64(comment + "\n" + key_line("Ec") + "\n"), false},
      {"short comment line (113 bytes, padded)",
       encode_base64(comment.substr(0, 55) + "\n" + key_line("Ed") + "\n"), false},
      {"no newline at the end", encode_base64(comment + "\n" + key_line("Ed") + "x"), false},
      {"not a comment",
       encode_base64("trusted comment: " + std::string(39, 'x') + "\n" + key_line("Ed") + "\n"),
       false},
      {"not base64", std::string(152, '*'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updates::updater_key::has_minisign_shape(c.text), c.accepted) << c.name;
  }
}

class ConfigurationThread : public testing::Test {
 protected:
  // The threadsafe style runs the test binary again for each death test instead of only forking,
  // which matters where threads may already be running.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ConfigurationThread, RunsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  // The builder writes to stack from the other thread. Reading it afterwards is in order, because
  // build_configuration can return only once that builder has made its context.
  const auto context = build_configuration(page_assets(), framework::run_on_thread_with_stack,
                                           [&](const framework::AssetTable& assets) {
                                             pthread_attr_t attributes;
                                             pthread_getattr_np(pthread_self(), &attributes);
                                             pthread_attr_getstacksize(&attributes, &stack);
                                             pthread_attr_destroy(&attributes);
                                             return build_generated_context(assets);
                                           });
  EXPECT_GE(stack, kConfigurationStackBytes);
  EXPECT_EQ(context.config.identifier, "com.tessaly.quorin");
}

TEST_F(ConfigurationThread, ThreadThatCannotStartStopsWith101) {
  // Reports a failure without calling the function it was handed, so the builder does not run
  // here.
  const ThreadStarter refuse = [](std::size_t, std::function<void()>) {
    return Result<void, platform::OsError>(unexpected(platform::os_error(11)));
  };
  // The ".*" leaves room for the system's own text for error 11, which can differ between systems.
  EXPECT_EXIT(build_configuration(page_assets(), refuse, build_generated_context),
              testing::ExitedWithCode(101),
              "unable to create thread with 8MiB stack: .* \\(os error 11\\)");
}

TEST_F(ConfigurationThread, FailedConstructionStopsWith101) {
  const ContextBuilder failing = [](const framework::AssetTable&) {
    return Result<framework::AppContext, std::string>(unexpected(std::string("out of memory")));
  };
  EXPECT_EXIT(build_configuration(page_assets(), framework::run_on_thread_with_stack, failing),
              testing::ExitedWithCode(101),
              "creating the generated configuration failed.*out of memory");
  // The explicit return type is needed because the body returns nothing and the lambda would
  // otherwise be deduced as void. The panic has to cross from the configuration thread and end in
  // the same message and code as a returned error.
  const ContextBuilder panicking =
      [](const framework::AssetTable&) -> Result<framework::AppContext, std::string> {
    framework::panic("broken");
  };
  EXPECT_EXIT(build_configuration(page_assets(), framework::run_on_thread_with_stack, panicking),
              testing::ExitedWithCode(101), "creating the generated configuration failed.*broken");
}

}  // namespace
}  // namespace quorin::app
