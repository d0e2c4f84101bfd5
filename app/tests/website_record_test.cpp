/*
 * Checks how a configured address becomes a website's origin and allowed authorities, how an
 * identity is turned into JSON or a known person, and how the last person is kept in account.json.
 * Tables of cases drive the address and file reading tests, while the remaining tests build their
 * values in place. The file tests work in a temporary folder of their own. The website tests pass
 * /data as the folder and compare only the values held by the resulting object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "website/last_person.h"
#include "website/website.h"

namespace quorin::website {
namespace {

// `gateway` is both the input to new_website and the expected gateway_host. The order of
// `authorities` counts, since whole vectors are compared.
struct SiteCase {
  const char* site;
  std::optional<std::string> gateway;
  std::string origin;
  std::vector<std::string> authorities;
};

const SiteCase kSiteCases[] = {
    {"https://quorin.example/quorin/",
     "access.quorin.example",
     "https://quorin.example",
     {"quorin.example:443", "access.quorin.example:443"}},
    {"https://quorin.example:443/quorin/",
     "access.quorin.example",
     "https://quorin.example",
     {"quorin.example:443", "access.quorin.example:443"}},
    {"https://127.0.0.1:8443/quorin/", std::nullopt, "https://127.0.0.1:8443", {"127.0.0.1:8443"}},
    {"http://127.0.0.1:8080/", std::nullopt, "http://127.0.0.1:8080", {"127.0.0.1:8080"}},
    {"http://127.0.0.1:80/", std::nullopt, "http://127.0.0.1", {"127.0.0.1:80"}},
    {"https://Quorin.Example/quorin/",
     std::nullopt,
     "https://quorin.example",
     {"quorin.example:443"}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SiteCase. A failing row is then shown by its address.
void PrintTo(const SiteCase& c, std::ostream* os) {
  *os << c.site;
}

class WebsiteSite : public ::testing::TestWithParam<SiteCase> {};

TEST_P(WebsiteSite, OriginAndAllowedAuthorities) {
  const SiteCase& c = GetParam();
  auto website = new_website(c.site, c.gateway, "/data");
  // Asserted rather than expected, because the lines below dereference the result.
  ASSERT_TRUE(website) << website.error();
  EXPECT_EQ((*website)->origin, c.origin);
  EXPECT_EQ((*website)->allowed_authorities, c.authorities);
  EXPECT_EQ((*website)->gateway_host, c.gateway);
  EXPECT_EQ((*website)->account_path, std::filesystem::path("/data/account.json"));
}

INSTANTIATE_TEST_SUITE_P(Table, WebsiteSite, ::testing::ValuesIn(kSiteCases));

TEST(WebsiteSiteRefused, ABareWordNamesTheParser) {
  auto website = new_website("quorin", std::nullopt, "/data");
  ASSERT_FALSE(website);
  // The full text is compared here, prefix and parser message together. For the address with a
  // blank only the prefix is fixed.
  EXPECT_EQ(website.error(), "Quorin address: relative URL without a base");
  auto spaced = new_website("https://quo rin/", std::nullopt, "/data");
  ASSERT_FALSE(spaced);
  EXPECT_TRUE(spaced.error().starts_with("Quorin address: ")) << spaced.error();
}

TEST(IdentityJson, EveryKind) {
  // The members come out in alphabetical order, because nlohmann::json sorts object keys. An empty
  // waiting message is still written, whereas an offline identity without a person leaves out id
  // and email altogether.
  const std::pair<Identity, const char*> cases[] = {
      {identity::Unknown{}, R"({"state":"unknown"})"},
      {Person{"a-1", "a@example.test"},
       R"({"email":"a@example.test","id":"a-1","state":"person"})"},
      {identity::Waiting{""}, R"({"message":"","state":"waiting"})"},
      {identity::SignedOut{}, R"({"state":"signed-out"})"},
      {identity::Offline{}, R"({"state":"offline"})"},
      {identity::Offline{Person{"a-1", "a@example.test"}},
       R"({"email":"a@example.test","id":"a-1","state":"offline"})"},
  };
  for (const auto& [identity, record] : cases) EXPECT_EQ(identity_record(identity).dump(), record);
}

// An offline identity counts only when it carries a person; waiting and signed-out never yield
// one.
TEST(KnownPerson, OnlyAPersonOrAnOfflineLastPerson) {
  const Person someone{"a-1", "a@example.test"};
  const std::pair<Identity, std::optional<Person>> cases[] = {
      {identity::Unknown{}, std::nullopt},       {someone, someone},
      {identity::Waiting{"wait"}, std::nullopt}, {identity::SignedOut{}, std::nullopt},
      {identity::Offline{}, std::nullopt},       {identity::Offline{someone}, someone},
  };
  for (const auto& [identity, expected] : cases) {
    EXPECT_EQ(known_person(identity), expected) << identity_record(identity).dump();
  }
}

TEST(IdentityJson, ANewWebsiteIsUnknownUntilSet) {
  auto website = new_website("https://quorin.example/quorin/", std::nullopt, "/data").value();
  EXPECT_EQ(identity_json(*website).dump(), R"({"state":"unknown"})");
  website->set_identity(identity::SignedOut{});
  EXPECT_EQ(identity_json(*website).dump(), R"({"state":"signed-out"})");
  // The counter belongs to the website and starts at 0; each call returns the current number and
  // then moves on by one.
  EXPECT_EQ(website->take_next_key(), 0u);
  EXPECT_EQ(website->take_next_key(), 1u);
}

// `name` becomes part of the GoogleTest name, so it must be unique and hold only letters, digits
// and underscores.
struct PersonCase {
  const char* name;
  std::string text;
  std::optional<Person> person;
};

// `text` followed by blanks up to `size` bytes.
std::string padded_to(std::size_t size, std::string text) {
  // Blanks after the object are valid JSON whitespace, so only the size can change the outcome. A
  // text longer than `size` would be cut.
  text.resize(size, ' ');
  return text;
}

// Unknown members are ignored, even nested ones, but a repeated "id" refuses the whole text
// instead of letting one value win. The size limit is inclusive: kMaxAccountFileBytes bytes are
// read, one byte more gives nobody.
const PersonCase kPersonCases[] = {
    {"plain", R"({"id":"a-1","email":"a@example.test"})", Person{"a-1", "a@example.test"}},
    {"blanks_around", " \n{\"email\":\"e\",\"id\":\"i\"}\r\n\t", Person{"i", "e"}},
    {"extra_member", R"({"id":"a-1","email":"e","seen":[1,{"x":null}]})", Person{"a-1", "e"}},
    {"numeric_id", R"({"id":7,"email":"e"})", std::nullopt},
    {"two_objects", R"({"id":"a","email":"e"}{"id":"b","email":"f"})", std::nullopt},
    {"duplicate_member", R"({"id":"a","email":"e","id":"b"})", std::nullopt},
    {"missing_email", R"({"id":"a"})", std::nullopt},
    {"not_json", "id=a", std::nullopt},
    {"empty", "", std::nullopt},
    {"byte_order_mark", "\xEF\xBB\xBF{\"id\":\"a\",\"email\":\"e\"}", std::nullopt},
    {"at_the_size_limit", padded_to(kMaxAccountFileBytes, R"({"id":"a","email":"e"})"),
     Person{"a", "e"}},
    {"over_the_size_limit", padded_to(kMaxAccountFileBytes + 1, R"({"id":"a","email":"e"})"),
     std::nullopt},
};

void PrintTo(const PersonCase& c, std::ostream* os) {
  *os << c.name;
}

class LastPerson : public ::testing::TestWithParam<PersonCase> {};

TEST_P(LastPerson, ReadsOnlyAnObjectWithTwoTexts) {
  testing::TempFolder folder;
  testing::write_file(folder / "account.json", GetParam().text);
  EXPECT_EQ(read_last_person(folder / "account.json"), GetParam().person);
}

INSTANTIATE_TEST_SUITE_P(Table, LastPerson, ::testing::ValuesIn(kPersonCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(LastPersonFile, APipeOrALinkToAnEndlessDeviceIsNobody) {
  testing::TempFolder folder;
  // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero never reaches
  // an end. A reader that treated either as a regular file could hang here instead of failing.
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "zeros");
  EXPECT_FALSE(read_last_person(folder / "pipe"));
  EXPECT_FALSE(read_last_person(folder / "zeros"));
}

TEST(LastPersonFile, WrittenCompactIdFirstAndReadBack) {
  testing::TempFolder folder;
  const auto path = folder / "account.json";
  EXPECT_FALSE(read_last_person(path));  // missing
  ASSERT_TRUE(write_last_person(path, Person{"a-1", "a@example.test"}));
  // Compared byte for byte: id comes before email, unlike the alphabetical order of
  // identity_record, and there is no whitespace.
  EXPECT_EQ(testing::read_file(path), R"({"id":"a-1","email":"a@example.test"})");
  EXPECT_EQ(read_last_person(path), (Person{"a-1", "a@example.test"}));
  remove_last_person(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Removing a file that does not exist must pass quietly.
  remove_last_person(path);  // already gone
}

}  // namespace
}  // namespace quorin::website
