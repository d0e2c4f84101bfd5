// The website tab's rules without the web engine: the site and sign-in address tests, the
// navigation rule with recording shell actions, what a session answer means for the identity
// and account.json, script results, the one-time key and the unsaved-work answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"
#include "website/identity_check.h"
#include "website/last_person.h"
#include "website/navigation.h"
#include "website/tab_scripts.h"
#include "website/unsaved_work.h"
#include "website/website.h"

namespace quorin::website {
namespace {

using nlohmann::json;

// The deployed shape: https on the default port, with a separate gateway host that serves sign-in
// pages. value() throws if the address is refused, which fails the calling test.
std::shared_ptr<Website> service_site() {
  return new_website("https://quorin.example/quorin/", std::string("access.quorin.example"),
                     "/data")
      .value();
}

// Plain http on an explicit port and no gateway host, so a sign-in page can only be recognised by
// its path on the site itself.
std::shared_ptr<Website> fixture_site(const char* address = "http://127.0.0.1:8080/quorin/") {
  return new_website(address, std::nullopt, "/data").value();
}

// StrictMode makes a malformed address an invalid QUrl instead of a repaired one, so a typing slip
// in a table is not silently corrected.
QUrl url(const char* text) {
  return QUrl(QString::fromUtf8(text), QUrl::StrictMode);
}

// `site` and `sign_in` are independent answers: a sign-in page served by the site is both, the
// gateway's own page only the second.
struct AddressCase {
  const char* name;
  bool fixture;  // the fixture website on http://127.0.0.1:8080, else the service with a gateway
  const char* address;
  bool site;
  bool sign_in;
};

// The site needs scheme, host and port to match, where an explicit :443 equals the https default.
// The gateway host counts as sign-in with any scheme, port or path. On the site the sign-in path
// is matched as a plain prefix, so /cdn-cgi/access/loginx counts too, while /cdn-cgi/access/logout
// is just a page of the site. The same path on port 8081 or on localhost is neither.
const AddressCase kAddressCases[] = {
    {"service_site", false, "https://quorin.example/quorin/games", true, false},
    {"service_explicit_443", false, "https://quorin.example:443/x", true, false},
    {"service_other_port", false, "https://quorin.example:8443/quorin/", false, false},
    {"service_http", false, "http://quorin.example/quorin/", false, false},
    {"service_other_host", false, "https://elsewhere.test/", false, false},
    {"gateway_root", false, "https://access.quorin.example/", false, true},
    {"gateway_any_path_and_port", false, "http://access.quorin.example:81/x/y?z=1", false, true},
    {"site_sign_in", false, "https://quorin.example/cdn-cgi/access/login", true, true},
    {"site_sign_in_longer", false, "https://quorin.example/cdn-cgi/access/login/quorin?a=b", true,
     true},
    {"site_sign_in_prefix_of_a_word", false, "https://quorin.example/cdn-cgi/access/loginx", true,
     true},
    {"site_logout", false, "https://quorin.example/cdn-cgi/access/logout", true, false},
    {"fixture_site", true, "http://127.0.0.1:8080/quorin/", true, false},
    {"fixture_sign_in", true, "http://127.0.0.1:8080/cdn-cgi/access/login?id=a", true, true},
    {"fixture_sign_in_other_port", true, "http://127.0.0.1:8081/cdn-cgi/access/login", false,
     false},
    {"fixture_localhost", true, "http://localhost:8080/cdn-cgi/access/login", false, false},
    {"fixture_https", true, "https://127.0.0.1:8080/quorin/", false, false},
    {"fixture_logout", true, "http://127.0.0.1:8080/cdn-cgi/access/logout", true, false},
    {"blank", true, "about:blank", false, false},
    {"data", true, "data:text/html,<p>x</p>", false, false},
    {"empty", true, "", false, false},
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << c.name;
}

class SiteAddress : public ::testing::TestWithParam<AddressCase> {};

// Both questions are asked of each address, so a row also pins down the answer that its name does
// not mention.
TEST_P(SiteAddress, OnTheSiteAndOnTheGatewaysSignInPage) {
  const AddressCase& c = GetParam();
  const auto website = c.fixture ? fixture_site() : service_site();
  const QUrl address = url(c.address);
  EXPECT_EQ(is_site_origin(*website, address), c.site);
  EXPECT_EQ(is_gateway_sign_in(*website, address), c.sign_in);
}

// The row's name becomes the test name, which makes a single address selectable with a filter.
INSTANTIATE_TEST_SUITE_P(Table, SiteAddress, ::testing::ValuesIn(kAddressCases),
                         [](const auto& row) { return std::string(row.param.name); });

// What the navigation rule asked of the shell.
struct Recorded {
  // Counted rather than flagged, so that a second sign-out for one navigation would show.
  int sign_outs = 0;
  std::vector<std::string> opened;
  std::vector<bool> tabs;
};

// The actions keep a reference to `recorded`, so it must outlive them. The initialisers follow the
// member order of ShellActions: sign out, open in browser, switch tab.
ShellActions recording(Recorded& recorded) {
  return {[&recorded] { ++recorded.sign_outs; },
          [&recorded](const QUrl& address) {
            // Stored as text through toString(), the same conversion the navigation test applies
            // to its expected address.
            recorded.opened.push_back(address.toString().toStdString());
          },
          [&recorded](bool games) { recorded.tabs.push_back(games); }};
}

// The identity held before the navigation. A plain enum keeps the table rows short, and
// identity_of builds the real value.
enum class Before { person, waiting, offline, signed_out };

Identity identity_of(Before before) {
  switch (before) {
    case Before::person:
      return Person{"account-1", "player@example.test"};
    case Before::waiting:
      return identity::Waiting{"Soon."};
    case Before::offline:
      return identity::Offline{Person{"account-1", "player@example.test"}};
    case Before::signed_out:
      return identity::SignedOut{};
  }
  // The switch handles each enumerator and returns, so this is reached only by a value outside the
  // enum.
  return identity::Unknown{};
}

// The defaults describe the common row: a known person who stays known. In the table exactly one
// of `loads` and `browser` is true, so an address is either loaded in the tab or handed over.
struct NavigationCase {
  const char* name;
  bool fixture;
  const char* address;
  bool loads;
  bool browser;  // handed to open_in_browser (which itself opens https only)
  bool sign_out;
  Before before = Before::person;
  bool becomes_unknown = false;
};

// Meeting a sign-in page turns a known person into Unknown, but leaves waiting, offline and
// signed-out as they were. This holds even when the page is not loaded: gateway_http goes to the
// browser and still clears the person. Signing out needs the exact logout path on the site; a
// query is ignored, while a trailing slash or a further segment makes it an ordinary page.
// fixture_https_same_port loads although is_site_origin says no to that address, so the two rules
// are not interchangeable.
const NavigationCase kNavigationCases[] = {
    {"site_page", false, "https://quorin.example/quorin/games", true, false, false},
    {"site_other_port", false, "https://quorin.example:8443/", false, true, false},
    {"gateway_page", false, "https://access.quorin.example/portal", true, false, false,
     Before::person, true},
    {"gateway_waiting_stays", false, "https://access.quorin.example/", true, false, false,
     Before::waiting},
    {"gateway_offline_stays", false, "https://access.quorin.example/", true, false, false,
     Before::offline},
    {"gateway_signed_out_stays", false, "https://access.quorin.example/", true, false, false,
     Before::signed_out},
    {"gateway_http", false, "http://access.quorin.example/", false, true, false, Before::person,
     true},
    {"other_host", false, "https://elsewhere.test/", false, true, false},
    {"service_plain_http_127", false, "http://127.0.0.1:443/", false, true, false},
    {"site_sign_in", false, "https://quorin.example/cdn-cgi/access/login", true, false, false,
     Before::person, true},
    {"site_logout", false, "https://quorin.example/cdn-cgi/access/logout", true, false, true},
    {"fixture_site", true, "http://127.0.0.1:8080/quorin/", true, false, false},
    {"fixture_other_port", true, "http://127.0.0.1:8081/quorin/", false, true, false},
    {"fixture_https_same_port", true, "https://127.0.0.1:8080/quorin/", true, false, false},
    {"fixture_localhost", true, "http://localhost:8080/quorin/", false, true, false},
    {"fixture_sign_in", true, "http://127.0.0.1:8080/cdn-cgi/access/login", true, false, false,
     Before::person, true},
    {"fixture_logout", true, "http://127.0.0.1:8080/cdn-cgi/access/logout", true, false, true},
    {"fixture_logout_with_query", true, "http://127.0.0.1:8080/cdn-cgi/access/logout?return=1",
     true, false, true},
    {"fixture_logout_slash", true, "http://127.0.0.1:8080/cdn-cgi/access/logout/", true, false,
     false},
    {"fixture_logout_further", true, "http://127.0.0.1:8080/cdn-cgi/access/logout/x", true, false,
     false},
    {"fixture_logout_elsewhere", true, "http://127.0.0.1:8081/cdn-cgi/access/logout", false, true,
     false},
    {"mailto", true, "mailto:player@example.test", false, true, false},
    {"blank", true, "about:blank", false, true, false},
    {"data", true, "data:text/html,<p>x</p>", false, true, false},
};

void PrintTo(const NavigationCase& c, std::ostream* os) {
  *os << c.name;
}

class TabNavigation : public ::testing::TestWithParam<NavigationCase> {};

// Each row runs one navigation against a fresh website and then checks the whole effect: the
// return value, the recorded shell actions and the identity left behind.
TEST_P(TabNavigation, LoadsOrHandsOverAndNoticesTheGateway) {
  const NavigationCase& c = GetParam();
  const auto website = c.fixture ? fixture_site() : service_site();
  const Identity before = identity_of(c.before);
  // Set before the navigation, because the rule reads the current identity to decide whether to
  // forget it.
  website->set_identity(before);
  Recorded recorded;
  const QUrl address = url(c.address);
  EXPECT_EQ(on_tab_navigation(recording(recorded), *website, address), c.loads);
  EXPECT_EQ(recorded.sign_outs, c.sign_out ? 1 : 0);
  if (c.browser) {
    // Comparing with a one-element vector also checks that the address was handed over only once.
    EXPECT_EQ(recorded.opened, std::vector<std::string>{address.toString().toStdString()});
  } else {
    EXPECT_TRUE(recorded.opened.empty());
  }
  // No navigation in the table may ask the shell to switch tabs.
  EXPECT_TRUE(recorded.tabs.empty());
  // Both arms of the conditional need one type, hence the explicit Identity around Unknown.
  EXPECT_EQ(website->current_identity(),
            c.becomes_unknown ? Identity(identity::Unknown{}) : before);
}

INSTANTIATE_TEST_SUITE_P(Table, TabNavigation, ::testing::ValuesIn(kNavigationCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The second address would load in the tab as a normal navigation, as the fixture_site row shows.
// A new window sends it to the browser all the same, and the order of the calls is kept.
TEST(TabNewWindow, GoesToTheBrowserWhateverTheAddress) {
  Recorded recorded;
  new_window_handler(recording(recorded), url("https://elsewhere.test/new"));
  new_window_handler(recording(recorded), url("http://127.0.0.1:8080/quorin/"));
  EXPECT_EQ(recorded.opened, (std::vector<std::string>{"https://elsewhere.test/new",
                                                       "http://127.0.0.1:8080/quorin/"}));
  EXPECT_EQ(recorded.sign_outs, 0);
}

// What a session exchange's outcome means. With account.json holding the last person.
struct IdentityCase {
  const char* name;
  TabOutcome outcome;
  Identity identity;
  AccountFileChange file;
};

// Two different people, so a result tells where it came from: kLast can only have been read from
// account.json, kFound only from the session answer.
const Person kLast{"account-0", "last@example.test"};
const Person kFound{"account-1", "player@example.test"};

// Adds the "done" member to the answer, so that a row lists only the members that matter to its
// decision.
TabOutcome answer(json value) {
  value["done"] = true;
  return value;
}

// Wraps the failure as the error side of TabOutcome, the counterpart of answer().
TabOutcome failure(TabScriptFailure failure) {
  return unexpected(std::move(failure));
}

// An answer is believed only when it is complete. Status 200 needs id and email, both texts, to
// give a person. Status 403 needs a text "waiting", even an empty one, to give a waiting identity.
// Anything short of that falls back to offline and keeps the file, so a garbled answer does not
// forget the last person.
std::vector<IdentityCase> identity_cases() {
  // Offline is expected to carry the person read from account.json, not anything found in the
  // answer.
  const identity::Offline offline{kLast};
  // A status may be a float without a fraction: 200.0 gives the person, 200.5 and "200" give
  // offline. While waiting, the shown message comes from "error"; an empty one is kept, and only a
  // missing one is replaced by the standard sentence. Status 401 means signed out, and so does
  // status 0 with "redirected" true; status 0 alone is a network failure and stays offline.
  return {
      {"sign_in_page", failure(tab_failure::GatewaySignIn{}), identity::SignedOut{},
       AccountFileChange::remove},
      {"never_on_site", failure(tab_failure::NotOnSite{}), identity::Unknown{},
       AccountFileChange::keep},
      {"failed", failure(tab_failure::Failed{"Quorin did not answer in time."}), offline,
       AccountFileChange::keep},
      {"person", answer({{"status", 200}, {"id", "account-1"}, {"email", "player@example.test"}}),
       kFound, AccountFileChange::write},
      {"person_status_float",
       answer({{"status", 200.0}, {"id", "account-1"}, {"email", "player@example.test"}}), kFound,
       AccountFileChange::write},
      {"status_with_fraction",
       answer({{"status", 200.5}, {"id", "account-1"}, {"email", "player@example.test"}}), offline,
       AccountFileChange::keep},
      {"status_text",
       answer({{"status", "200"}, {"id", "account-1"}, {"email", "player@example.test"}}), offline,
       AccountFileChange::keep},
      {"status_missing", answer({{"id", "account-1"}, {"email", "player@example.test"}}), offline,
       AccountFileChange::keep},
      {"id_only", answer({{"status", 200}, {"id", "account-1"}}), offline, AccountFileChange::keep},
      {"email_not_text", answer({{"status", 200}, {"id", "account-1"}, {"email", 5}}), offline,
       AccountFileChange::keep},
      {"waiting_with_error", answer({{"status", 403}, {"waiting", "x"}, {"error", "Hold on."}}),
       identity::Waiting{"Hold on."}, AccountFileChange::remove},
      {"waiting_with_empty_error", answer({{"status", 403}, {"waiting", ""}, {"error", ""}}),
       identity::Waiting{""}, AccountFileChange::remove},
      {"waiting_without_error", answer({{"status", 403.0}, {"waiting", "x"}}),
       identity::Waiting{"Your account is waiting for approval."}, AccountFileChange::remove},
      {"waiting_not_text", answer({{"status", 403}, {"waiting", true}, {"error", "Hold on."}}),
       offline, AccountFileChange::keep},
      {"forbidden_without_waiting", answer({{"status", 403}, {"error", "No."}}), offline,
       AccountFileChange::keep},
      {"unauthorized", answer({{"status", 401}}), identity::SignedOut{}, AccountFileChange::remove},
      {"redirected", answer({{"status", 0}, {"redirected", true}}), identity::SignedOut{},
       AccountFileChange::remove},
      {"network_failure", answer({{"status", 0}}), offline, AccountFileChange::keep},
      {"not_found", answer({{"status", 404}}), offline, AccountFileChange::keep},
      {"server_error", answer({{"status", 500}, {"redirected", false}}), offline,
       AccountFileChange::keep},
  };
}

TEST(IdentityDecisionTable, EachAnswerGivesItsIdentityAndFileChange) {
  testing::TempFolder folder;
  const auto path = folder / "account.json";
  // Written once before the loop, as the offline rows need a last person to find.
  ASSERT_TRUE(write_last_person(path, kLast));
  // All rows share this one file, so decide_identity may only read it and name the change. The
  // first row decides on removal, yet the later "failed" row still expects kLast; likewise
  // "person" decides on a write with kFound, and the offline rows after it still find kLast.
  for (const IdentityCase& c : identity_cases()) {
    SCOPED_TRACE(c.name);
    const IdentityDecision decision = decide_identity(c.outcome, path);
    EXPECT_EQ(decision.identity, c.identity);
    EXPECT_EQ(decision.account_file, c.file);
  }
}

// The folder is empty here, so the same kind of server error gives an offline identity without a
// person.
TEST(IdentityDecisionTable, OfflineWithoutAccountFileCarriesNobody) {
  testing::TempFolder folder;
  const IdentityDecision decision =
      decide_identity(answer({{"status", 500}}), folder / "account.json");
  EXPECT_EQ(decision.identity, Identity(identity::Offline{}));
}

// Readers and writers share the path without a lock, so a reader must find either the old content
// or the new, never an empty or half-written file.
TEST(LastPersonFile, ReplacedWholeByARenameAndLeavesNoTemporaryFile) {
  testing::TempFolder folder;
  const auto path = folder / "account.json";
  ASSERT_TRUE(write_last_person(path, kLast));
  std::vector<std::thread> writers;
  // Eight writers with 50 rounds each make 400 replacements. Rival writers also show whether their
  // temporary files get in each other's way, since each write must succeed.
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&path, i] {
      for (int round = 0; round < 50; ++round) {
        EXPECT_TRUE(write_last_person(path, {"account-" + std::to_string(i), "p@example.test"}));
      }
    });
  }
  std::set<std::string> seen;
  // These reads overlap with the writers. A writer that truncated the file and then filled it
  // could leave a moment in which no person is found.
  for (int read = 0; read < 200; ++read) {
    const auto person = read_last_person(path);
    ASSERT_TRUE(person) << "read " << read << ": " << testing::read_file(path);
    seen.insert(person->id);
  }
  // The folder is listed only after this, because a temporary file may rightly exist while a write
  // is under way.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(testing::read_file(path).front(), '{');
  EXPECT_TRUE(testing::read_file(path).starts_with("{\"id\":\"account-"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  // One name only: each temporary file must have been renamed to account.json or removed.
  EXPECT_EQ(names, std::vector<std::string>{"account.json"});
}

TEST(ScriptResults, JsonTextIsReadOnceMoreWhenAStringHoldsAnObject) {
  struct Case {
    const char* text;
    json value;
  };
  // A string result is parsed a second time only to find an object: "{\"state\":\"clean\"}"
  // becomes the object, but "[1,2]" stays a text, and so does "{not json", whose second parse
  // fails. Text that is not JSON at all, the empty text included, gives null instead of an error.
  const Case cases[] = {
      {R"("sent")", "sent"},
      {"null", nullptr},
      {"", nullptr},
      {"not json", nullptr},
      {R"({"done":true,"status":200})", {{"done", true}, {"status", 200}}},
      {R"("{\"state\":\"clean\"}")", {{"state", "clean"}}},
      {R"("{not json")", "{not json"},
      {R"("[1,2]")", "[1,2]"},
      {R"("")", ""},
      {"12.5", 12.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(script_result_value(c.text), c.value) << c.text;
  }
}

TEST(ScriptArguments, AreAsciiJsonStringLiterals) {
  EXPECT_EQ(script_string_literal("http://127.0.0.1:8080"), "\"http://127.0.0.1:8080\"");
  // Quotes and backslashes are escaped and the slash is not, so </script> passes through
  // unchanged.
  EXPECT_EQ(script_string_literal("a\"b\\c</script>"), R"("a\"b\\c</script>")");
  // The input bytes are UTF-8 for U+2028, U+2029 and U+00E9. Escaping them keeps the literal pure
  // ASCII, and older JavaScript engines treat the first two as line ends inside a string.
  EXPECT_EQ(script_string_literal("\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9"), R"("\u2028\u2029\u00e9")");
  EXPECT_EQ(script_string_literal("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")");
  // The length is given explicitly, because a std::string built from the bare literal would stop
  // at the zero byte.
  EXPECT_EQ(script_string_literal(std::string("\n\0", 2)), R"("\n\u0000")");
}

// A key is the prefix, a clock stamp, an underscore and the website's running number. The first
// half takes one key apart, the second checks the numbers under contention.
TEST(OneTimeKeys, NameTheClockAndRiseByOneAcrossThreads) {
  const auto website = fixture_site();
  const std::string first = make_one_time_key(*website);
  ASSERT_TRUE(first.starts_with("__quorin_app_")) << first;
  // 13 is the length of "__quorin_app_", so `rest` starts at the clock stamp.
  const std::string rest = first.substr(13);
  const auto underscore = rest.find('_');
  ASSERT_NE(underscore, std::string::npos);
  const std::string stamp = rest.substr(0, underscore);
  EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), ::isdigit)) << stamp;
  // The bound is 1.6 billion seconds in nanoseconds. A stamp in microseconds would be about a
  // thousand times smaller and fail.
  EXPECT_GT(std::stoull(stamp), 1'600'000'000'000'000'000ull) << "nanoseconds since 1970";
  // The first key of a new website takes number 0, which is why the threads below start at 1.
  EXPECT_EQ(rest.substr(underscore + 1), "0");

  // One vector per thread, all created before the threads start, so the references handed out stay
  // valid and the website's counter is the only thing they contend for.
  std::vector<std::vector<std::uint64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& numbers : taken) {
    threads.emplace_back([&website, &numbers] {
      for (int i = 0; i < 250; ++i) {
        const std::string key = make_one_time_key(*website);
        // Searches from the end, because the prefix contains underscores of its own.
        numbers.push_back(std::stoull(key.substr(key.rfind('_') + 1)));
      }
    });
  }
  // The vectors may be read only once their threads have finished.
  for (auto& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (const auto& numbers : taken) {
    // Within one thread the numbers must rise, whatever the other threads took in between.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    all.insert(all.end(), numbers.begin(), numbers.end());
  }
  std::sort(all.begin(), all.end());
  // Four threads with 250 keys each must give exactly 1 to 1000. A repeated or skipped number
  // shifts the sequence: if 5 came twice, all[5] would be 5 instead of 6.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
}

TEST(UnsavedWorkAnswer, MapsTheProbesState) {
  struct Case {
    json answer;
    UnsavedWork work;
  };
  // The one refusal for any answer that is not understood.
  const unsaved_work::Refused no_answer{"The Quorin tab gave no answer about unsaved work."};
  // Only the four exact state texts are recognised. A different case ("Clean"), a number, a
  // missing member, null, or the bare text "clean" without an object all end in the fallback, so
  // an unclear answer is never taken for a clean page.
  const Case cases[] = {
      {{{"state", "clean"}}, unsaved_work::Clean{}},
      {{{"state", "unsaved"}}, unsaved_work::Unsaved{}},
      {{{"state", "loading"}}, unsaved_work::Refused{"The Quorin tab is still loading."}},
      {{{"state", "elsewhere"}}, unsaved_work::Refused{"The Quorin tab is not showing Quorin."}},
      {{{"state", "Clean"}}, no_answer},
      {{{"state", 1}}, no_answer},
      {json::object(), no_answer},
      {nullptr, no_answer},
      {"clean", no_answer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unsaved_work_from_answer(c.answer), c.work) << c.answer.dump();
  }
}

TEST(WholeNumbers, IntegersAndFloatsWithoutFractionOnly) {
  struct Case {
    json value;
    std::optional<long long> number;
  };
  // The largest unsigned 64-bit value does not fit into long long; it must give nothing rather
  // than wrap round to -1. Booleans and numeric texts are not converted, while -1.0 counts as -1.
  const Case cases[] = {
      {200, 200},
      {200.0, 200},
      {200.5, std::nullopt},
      {"200", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {-1, -1},
      {-1.0, -1},
      {18446744073709551615ull, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(whole_number({{"status", c.value}}, "status"), c.number) << c.value.dump();
  }
  // A missing member and a value that is not an object both give nothing instead of throwing.
  EXPECT_EQ(whole_number(json::object(), "status"), std::nullopt);
  EXPECT_EQ(whole_number(json::array(), "status"), std::nullopt);
}

}  // namespace
}  // namespace quorin::website
