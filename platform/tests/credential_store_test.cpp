#include "quorin/platform/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kProbeVariable[] = "QUORIN_CREDENTIAL_PROBE";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A service name of its own for each test process, so that parallel tests never share an entry.
std::string test_service() {
  static const std::string name =
      "quorin-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  return name;
}

bool has_store() {
#ifdef _WIN32
  return true;
#else
  return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
#endif
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_store()) GTEST_SKIP() << "needs the unlocked keyring that scripts/test starts";
    entry_.clear();
    other_.clear();
  }
  void TearDown() override {
    entry_.clear();
    other_.clear();
  }
  CredentialEntry entry_ = *open_credential_entry(test_service(), "client-session");
  CredentialEntry other_ = *open_credential_entry(test_service(), "fixture-client-session");
};

TEST_F(CredentialStoreTest, KeepsReplacesAndClearsTheTextOfOneEntry) {
  EXPECT_EQ(entry_.load(), std::nullopt);
  ASSERT_TRUE(entry_.save(R"({"token":"a"})"));
  EXPECT_EQ(entry_.load(), R"({"token":"a"})");
  ASSERT_TRUE(entry_.save(R"({"token":"b"})"));
  EXPECT_EQ(entry_.load(), R"({"token":"b"})");
  EXPECT_EQ(other_.load(), std::nullopt) << "another user name is another entry";
  entry_.clear();
  EXPECT_EQ(entry_.load(), std::nullopt);
  entry_.clear();  // an absent entry is no failure
}

TEST_F(CredentialStoreTest, RefusesTextsPastTheLimitInUtf16CodeUnits) {
  const std::string smile = "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {repeat(smile, 640), true}, {repeat(smile, 641), false},      {repeat("x", 1280), true},
      {repeat("x", 1281), false}, {repeat("\xC3\xA9", 1280), true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(entry_.save("earlier"));
    auto saved = entry_.save(c.text);
    EXPECT_EQ(saved.has_value(), c.fits) << c.text.size() << " bytes";
    EXPECT_EQ(entry_.load(), c.fits ? c.text : std::string("earlier"));
  }
}

TEST_F(CredentialStoreTest, RefusesATextThatIsNotUtf8) {
  auto saved = entry_.save("\xFF");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The text for the credential store is not UTF-8.");
}

TEST(CredentialEntryOpen, NeedsBothNames) {
  EXPECT_FALSE(open_credential_entry("", "client-session"));
  EXPECT_FALSE(open_credential_entry("org.quorin", ""));
  EXPECT_TRUE(open_credential_entry("org.quorin", "client-session"));
}

#ifndef _WIN32
// Runs inside the environments that the cases below prepare, as a child of this test binary
// (disabled, so that it runs only when asked for by name).
// Without a usable store every call answers at once: nothing, an error, silence.
TEST(CredentialStoreProbe, DISABLED_WithoutAUsableStore) {
  auto entry = *open_credential_entry("quorin-probe", "client-session");
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::milliseconds(1500);

  auto start = Clock::now();
  EXPECT_EQ(entry.load(), std::nullopt);
  EXPECT_LT(Clock::now() - start, limit);

  start = Clock::now();
  auto saved = entry.save("text");
  EXPECT_LT(Clock::now() - start, limit);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("The credential store is not available", 0), 0u) << saved.error();
  // The environment names the cause it set up, where the store can tell it.
  EXPECT_NE(saved.error().find(std::getenv(kProbeVariable)), std::string::npos) << saved.error();

  start = Clock::now();
  entry.clear();
  EXPECT_LT(Clock::now() - start, limit);
}

// Stores an entry in an unlocked keyring, for the locked case to find later.
TEST(CredentialStoreProbe, DISABLED_SeedAnEntry) {
  auto entry = *open_credential_entry("quorin-probe", "client-session");
  ASSERT_TRUE(entry.save("seeded"));
  ASSERT_EQ(entry.load(), "seeded");
}

std::string self_command(const char* probe) {
  return fs::read_symlink("/proc/self/exe").string() +
         " --gtest_also_run_disabled_tests --gtest_filter=CredentialStoreProbe.DISABLED_" + probe;
}

// One way of having no usable Secret Service, set up around the probe.
struct Unusable {
  const char* name;
  // Shell text run in a fresh home; {probe} is replaced with the probe's command.
  std::string script;
  bool daemon_writes_files;
  const char* cause;  // a word of the save error's cause
};

void PrintTo(const Unusable& unusable, std::ostream* out) {
  *out << unusable.name;
}

const char kBusWithoutServices[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class CredentialStoreUnusableTest : public ::testing::TestWithParam<Unusable> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorin-credential-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home" / "data");
    fs::create_directories(root_ / "home" / "config");
    fs::create_directories(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    std::ofstream(root_ / "bus.conf") << kBusWithoutServices;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Every file in the fresh home that the keyring daemon did not write.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root_ / "home")) {
      if (!item.is_regular_file()) continue;
      const std::string path = item.path().string();
      if (GetParam().daemon_writes_files && (path.find("/keyrings/") != std::string::npos ||
                                             path.find("/.cache/") != std::string::npos)) {
        continue;
      }
      files.push_back(path);
    }
    return files;
  }

  fs::path root_;
};

TEST_P(CredentialStoreUnusableTest, AnswersAtOnceWithoutPromptOrFile) {
  std::string script = GetParam().script;
  for (std::size_t at; (at = script.find("{probe}")) != std::string::npos;) {
    script.replace(at, 7, self_command("WithoutAUsableStore"));
  }
  for (std::size_t at; (at = script.find("{seed}")) != std::string::npos;) {
    script.replace(at, 6, self_command("SeedAnEntry"));
  }
  for (std::size_t at; (at = script.find("{root}")) != std::string::npos;) {
    script.replace(at, 6, root_.string());
  }
  const std::string home = (root_ / "home").string();
  const std::string command =
      "cd " + root_.string() + " && env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL " +
      kProbeVariable + "=\"" + GetParam().cause + "\" HOME=" + home + " XDG_DATA_HOME=" + home +
      "/data XDG_CONFIG_HOME=" + home + "/config XDG_RUNTIME_DIR=" + (root_ / "runtime").string() +
      " timeout 30 sh -c '" + script + "' > " + (root_ / "out.txt").string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(root_ / "out.txt");
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
  EXPECT_EQ(stray_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Environments, CredentialStoreUnusableTest,
    ::testing::Values(
        Unusable{"NoSessionBus", "{probe}", false, ""},  // the cause is GLib's own
        Unusable{"NoSecretServiceOnTheBus",
                 "dbus-run-session --config-file={root}/bus.conf -- {probe}", false, "secrets"},
        // Activated on demand by the bus, with no keyring made yet: no default collection. A ping
        // wakes the daemon first, so that its start, slow on a busy machine, is not timed.
        Unusable{"NoDefaultKeyring",
                 "dbus-run-session -- sh -c \"dbus-send --session --print-reply "
                 "--dest=org.freedesktop.secrets /org/freedesktop/secrets "
                 "org.freedesktop.DBus.Peer.Ping >/dev/null && {probe}\"",
                 true, "no default keyring"},
        // A keyring that holds the entry, from a daemon started later without unlocking it.
        Unusable{"LockedKeyring",
                 "dbus-run-session -- sh -c \"printf pw | gnome-keyring-daemon --unlock "
                 "--components=secrets >/dev/null && {seed}\" && "
                 "dbus-run-session -- sh -c \"gnome-keyring-daemon --start --components=secrets "
                 ">/dev/null && {probe}\"",
                 true, "locked"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
#endif

}  // namespace
}  // namespace quorin::platform
