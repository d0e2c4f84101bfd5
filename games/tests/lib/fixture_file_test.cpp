#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "quorin/games/fixture.h"
#include "testing/temp_folder.h"

namespace quorin::games {
namespace {

using nlohmann::ordered_json;
using testing::TempFolder;
using testing::write_file;

constexpr const char* kAddresses = "Fixture addresses must be https://127.0.0.1:<port>.";
constexpr const char* kWebsite = "The fixture website must be on 127.0.0.1.";
constexpr const char* kData = "The fixture data folder must be an absolute path.";
constexpr const char* kMissingFile = "No such file or directory (os error 2)";
constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";

ordered_json valid_fixture() {
  return ordered_json{{"origin", "https://127.0.0.1:8443"},
                      {"content", "https://127.0.0.1:8443/quorin/client/api/"},
                      {"certificate", "cert.pem"}};
}

class FixtureFileTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(folder_ / "cert.pem", kPem); }

  Result<Fixture, std::string> load_text(const std::string& text) {
    write_file(folder_ / "fixture.json", text);
    return load_fixture(folder_.path());
  }
  Result<Fixture, std::string> load(const ordered_json& value) { return load_text(value.dump()); }

  std::string error_of(const ordered_json& value) {
    auto fixture = load(value);
    return fixture ? std::string("(loaded)") : fixture.error();
  }

  TempFolder folder_;
};

TEST_F(FixtureFileTest, ValidFileGivesItsValuesAndTheCertificateText) {
  ordered_json value = valid_fixture();
  value["updates"] = "https://localhost:9000/latest.json";
  value["website"] = "http://127.0.0.1:8080/";
  value["debugPort"] = 9222;
  value["playerMaxFps"] = 30;
  value["data"] = (folder_ / "data").string();
  value["updateCheckDelay"] = 0;
  value["installUpdates"] = false;
  auto fixture = load(value);
  ASSERT_TRUE(fixture) << fixture.error();
  EXPECT_EQ(fixture->origin, "https://127.0.0.1:8443");
  EXPECT_EQ(fixture->content, "https://127.0.0.1:8443/quorin/client/api/");
  EXPECT_EQ(fixture->certificate, kPem);
  EXPECT_EQ(fixture->updates, "https://localhost:9000/latest.json");
  EXPECT_EQ(fixture->website, "http://127.0.0.1:8080/");
  EXPECT_EQ(fixture->debug_port, 9222);
  EXPECT_EQ(fixture->player_max_fps, 30u);
  EXPECT_EQ(fixture->data, folder_ / "data");
  EXPECT_EQ(fixture->update_check_delay, 0u);
  EXPECT_FALSE(fixture->install_updates);
}

TEST_F(FixtureFileTest, OptionalMembersAbsentOrNullReadAsNone) {
  for (bool with_nulls : {false, true}) {
    ordered_json value = valid_fixture();
    if (with_nulls) {
      for (const char* name : {"updates", "website", "debugPort", "playerMaxFps", "data",
                               "updateCheckDelay", "installUpdates"}) {
        value[name] = nullptr;
      }
    }
    auto fixture = load(value);
    ASSERT_TRUE(fixture) << fixture.error();
    EXPECT_FALSE(fixture->updates);
    EXPECT_FALSE(fixture->website);
    EXPECT_FALSE(fixture->debug_port);
    EXPECT_FALSE(fixture->player_max_fps);
    EXPECT_FALSE(fixture->data);
    EXPECT_FALSE(fixture->update_check_delay);
    EXPECT_TRUE(fixture->install_updates);
  }
}

TEST_F(FixtureFileTest, MissingFixtureFileGivesTheSystemText) {
  auto fixture = load_fixture(folder_ / "absent");
  ASSERT_FALSE(fixture);
  EXPECT_EQ(fixture.error(), std::string("fixture.json: ") + kMissingFile);
}

struct ReaderCase {
  const char* name;
  std::string text;
  std::string message;  // the whole message, or its start when `prefix_only`
  bool prefix_only = false;
};

class FixtureReaderTest : public FixtureFileTest,
                          public ::testing::WithParamInterface<ReaderCase> {};

const std::string kExpected =
    "expected one of `origin`, `content`, `updates`, `certificate`, `website`, `debugPort`, "
    "`playerMaxFps`, `data`, `updateCheckDelay`, `installUpdates`";

const ReaderCase kReaderCases[] = {
    // A capitalised member is refused as it is read, before `origin` is found missing.
    {"unknown_member_before_missing",
     R"({"Origin":"https://127.0.0.1:1","content":"https://127.0.0.1:1/","certificate":"c"})",
     "fixture.json: unknown field `Origin`, " + kExpected + " at line 1 column 9"},
    {"duplicate_member", R"({"origin":"https://127.0.0.1:1","origin":"https://127.0.0.1:1"})",
     "fixture.json: duplicate field `origin` at line 1 column 40"},
    {"missing_member",
     "{\"origin\":\"https://127.0.0.1:1\",\n\"content\":\"https://127.0.0.1:1/\"}",
     "fixture.json: missing field `certificate` at line 2 column 33"},
    {"null_in_required_member",
     R"({"origin":null,"content":"https://127.0.0.1:1/","certificate":"c"})",
     "fixture.json: ", true},
    {"debug_port_above_range",
     R"({"origin":"https://127.0.0.1:1","content":"https://127.0.0.1:1/","certificate":"cert.pem","debugPort":65536})",
     "fixture.json: ", true},
    {"debug_port_negative",
     R"({"origin":"https://127.0.0.1:1","content":"https://127.0.0.1:1/","certificate":"cert.pem","debugPort":-1})",
     "fixture.json: ", true},
    {"debug_port_fraction",
     R"({"origin":"https://127.0.0.1:1","content":"https://127.0.0.1:1/","certificate":"cert.pem","debugPort":1.5})",
     "fixture.json: ", true},
    {"text_after_object",
     R"({"origin":"https://127.0.0.1:1","content":"https://127.0.0.1:1/","certificate":"cert.pem"} x)",
     "fixture.json: ", true},
    {"not_json", "origin = here", "fixture.json: ", true},
};

TEST_P(FixtureReaderTest, RefusesWithTheReadersMessage) {
  const ReaderCase& c = GetParam();
  auto fixture = load_text(c.text);
  ASSERT_FALSE(fixture);
  if (c.prefix_only) {
    EXPECT_TRUE(fixture.error().starts_with(c.message)) << fixture.error();
    EXPECT_NE(fixture.error().find(" at line 1 column "), std::string::npos) << fixture.error();
  } else {
    EXPECT_EQ(fixture.error(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FixtureReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

struct AddressCase {
  const char* name;
  const char* member;
  std::optional<std::string> value;  // none: the member is left out
  bool accepted;
};

class FixtureAddressTest : public FixtureFileTest,
                           public ::testing::WithParamInterface<AddressCase> {};

const AddressCase kAddressCases[] = {
    {"origin_localhost", "origin", "https://localhost:8443", true},
    {"origin_prefix_only", "origin", "https://127.0.0.1:", true},
    {"origin_plain_http", "origin", "http://127.0.0.1:8443", false},
    {"origin_capitals", "origin", "HTTPS://127.0.0.1:8443", false},
    {"origin_other_loopback", "origin", "https://127.0.0.2:8443", false},
    {"origin_user_info", "origin", "https://127.0.0.1:8443@elsewhere.example/", false},
    {"origin_bad_port", "origin", "https://127.0.0.1:99999", false},
    {"content_localhost", "content", "https://localhost:8443/api/", true},
    {"content_user_info", "content", "https://localhost:8443@127.0.0.1/", false},
    {"content_public", "content", "https://quorin.example/", false},
    {"updates_absent", "updates", std::nullopt, true},
    {"updates_local", "updates", "https://127.0.0.1:9/latest.json", true},
    {"updates_empty", "updates", "", false},
    {"updates_plain_http", "updates", "http://127.0.0.1:9/latest.json", false},
};

TEST_P(FixtureAddressTest, ServerAddressesMustBeLocalHttps) {
  const AddressCase& c = GetParam();
  ordered_json value = valid_fixture();
  if (c.value) value[c.member] = *c.value;
  auto fixture = load(value);
  if (c.accepted) {
    EXPECT_TRUE(fixture) << fixture.error();
  } else {
    ASSERT_FALSE(fixture);
    EXPECT_EQ(fixture.error(), kAddresses);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FixtureAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

struct WebsiteCase {
  const char* value;
  bool accepted;
};

TEST_F(FixtureFileTest, WebsiteMayAlsoBePlainHttpOn127001Only) {
  const WebsiteCase cases[] = {
      {"http://127.0.0.1:8080/", true},
      {"https://127.0.0.1:8443/", true},
      {"https://localhost:8443/", true},
      {"http://localhost:8080/", false},
      {"http://127.0.0.1:8080@elsewhere.example/", false},
      {"https://quorin.example/", false},
      {"", false},
  };
  for (const WebsiteCase& c : cases) {
    ordered_json value = valid_fixture();
    value["website"] = c.value;
    EXPECT_EQ(error_of(value), c.accepted ? "(loaded)" : kWebsite) << c.value;
  }
}

TEST_F(FixtureFileTest, ChecksRunInOrder) {
  struct OrderCase {
    const char* name;
    ordered_json changes;
    std::string message;
  };
  const OrderCase cases[] = {
      {"addresses before website",
       {{"origin", "https://quorin.example"}, {"website", "http://localhost:1/"}},
       kAddresses},
      {"website before certificate",
       {{"website", "http://localhost:1/"}, {"certificate", "absent.pem"}},
       kWebsite},
      {"addresses before certificate",
       {{"content", "https://127.0.0.2:1/"}, {"certificate", "absent.pem"}},
       kAddresses},
      // The certificate is read before the data folder is judged.
      {"certificate before data",
       {{"certificate", "absent.pem"}, {"data", "relative/data"}},
       std::string("fixture certificate: ") + kMissingFile},
      {"data relative", {{"data", "relative/data"}}, kData},
      {"data empty", {{"data", ""}}, kData},
  };
  for (const OrderCase& c : cases) {
    ordered_json value = valid_fixture();
    for (const auto& [key, changed] : c.changes.items()) value[key] = changed;
    EXPECT_EQ(error_of(value), c.message) << c.name;
  }
}

// The data folder must be absolute by the rules of the system the program runs on.
TEST_F(FixtureFileTest, DataFolderRuleFollowsThePlatform) {
  struct Case {
    const char* data;
    bool absolute_on_linux;
    bool absolute_on_windows;
  };
  const Case cases[] = {
      {"/srv/quorin", true, false},     {"C:\\Quorin\\data", false, true},
      {"C:/Quorin/data", false, true},  {"\\\\server\\share\\data", false, true},
      {"\\\\?\\C:\\data", false, true}, {"\\\\.\\device", false, true},
      {"\\games", false, false},        {"C:games", false, false},
      {"games", false, false},
  };
#if defined(_WIN32)
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  for (const Case& c : cases) {
    ordered_json value = valid_fixture();
    value["data"] = c.data;
    const bool absolute = kWindows ? c.absolute_on_windows : c.absolute_on_linux;
    EXPECT_EQ(error_of(value), absolute ? "(loaded)" : kData) << c.data;
  }
}

TEST_F(FixtureFileTest, AbsoluteCertificatePathNamesItsFileDirectly) {
  TempFolder elsewhere;
  write_file(elsewhere / "other.pem", "other certificate");
  ordered_json value = valid_fixture();
  value["certificate"] = (elsewhere / "other.pem").string();
  auto fixture = load(value);
  ASSERT_TRUE(fixture) << fixture.error();
  EXPECT_EQ(fixture->certificate, "other certificate");
}

TEST_F(FixtureFileTest, CertificateThatIsAFolderIsUnreadable) {
  ordered_json value = valid_fixture();
  value["certificate"] = "";
  EXPECT_EQ(error_of(value), "fixture certificate: Is a directory (os error 21)");
}

}  // namespace
}  // namespace quorin::games
