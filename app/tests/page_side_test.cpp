// The side column and the tab bar's chips as the page renders them from the snapshot: who plays,
// the save, the kept pack, pack downloads, the history and the footer.
#include <gtest/gtest.h>

#include <functional>

#include "testing/page_session.h"

namespace quorin::testing {
namespace {

using room::RoomPhase;
namespace identity = website::identity;

// The script gathers the column, the chips and the footer into one object, and side_table()
// compares parts of it with each row of kSideCases. Its keys are the names that rows use in their
// expected objects, so the two must change together. The kept pack and the edition read as null
// while hidden, which lets a row expect nullptr for "not shown"; other texts are read whether or
// not they are visible.
constexpr char kReadSide[] = R"((() => {
  const e = (id) => document.getElementById(id);
  const shown = (id) => !e(id).hidden;
  return {
    fixture: shown('fixture'),
    current: e('current').textContent,
    save: e('save').textContent,
    kept: shown('kept-row') ? e('kept').textContent : null,
    previous: !e('previous').disabled,
    identity: e('identity').textContent,
    note: e('identity-note').textContent,
    signIn: shown('identity-sign-in'),
    signOut: shown('sign-out'),
    downloads: e('downloads').textContent,
    update: !e('update').disabled,
    history: Array.from(e('history').children,
                        (item) => [item.querySelector('strong').className, item.textContent]),
    version: e('version').textContent,
    edition: shown('edition') ? e('edition').textContent : null,
    appUpdate: !e('app-update').disabled,
  };
})())";

// setup edits a ready snapshot, so a row holds just what differs from a signed-in person with two
// good packs. The comparison is partial, which lets a row name only the fields its state is about.
struct SideCase {
  const char* name;
  std::function<void(Snapshot&)> setup;
  nlohmann::json expected;  // only these keys are compared
};

const char kWaiting[] = "Your account waits for approval.";

// Two rows copy this value, one for the unknown identity and one for a state name the page has no
// case for, so both must render alike. It has to stay above kSideCases: objects in one file are
// initialised in the order they are defined, and the table would otherwise copy an empty value.
const nlohmann::json kCheckingIdentity = {
    {"identity", "Checking your Quorin sign-in…"},
    {"note", ""},
    {"signIn", false},
    {"signOut", false},
    {"save", "Saves belong to the account signed into Quorin."}};

const SideCase kSideCases[] = {
    {"a person",
     [](Snapshot&) {},
     {{"identity", "ada@example.test"},
      {"note", "Games use your Quorin sign-in. Saves belong to this account."},
      {"signIn", false},
      {"signOut", true},
      {"save", "New game for this account."},
      {"current", "Room · pack 3"},
      {"kept", "Kept: Room · pack 2"},
      {"previous", true},
      {"update", true}}},
    {"offline with the last person",
     [](Snapshot& s) {
       s.identity = identity::Offline{website::Person{"acct-1", "ada@example.test"}};
       // The position is written like the stage's spot, with the middle coordinate left out: {2,
       // 0, -3.5} becomes (2.0, -3.5).
       s.save = {{"position", {2, 0, -3.5}}};
     },
     {{"identity", "ada@example.test"},
      {"note", "Quorin can’t be reached; playing as the last person signed in here."},
      {"signIn", false},
      {"signOut", true},
      {"save", "Your character is where you left it (2.0, -3.5)."},
      {"update", false}}},
    {"offline without a last person",
     [](Snapshot& s) { s.identity = identity::Offline{}; },
     {{"identity", "Quorin can’t be reached"},
      {"note", "Check the connection, then try again."},
      {"signIn", false},
      {"signOut", true},
      {"save", "New game for this account."}}},
    {"signed out",
     [](Snapshot& s) { s.identity = identity::SignedOut{}; },
     {{"identity", "Not signed in"},
      {"note", "Sign in in the Quorin tab; Games use the same sign-in."},
      {"signIn", true},
      {"signOut", false},
      {"save", "Saves belong to the account signed into Quorin."},
      {"update", false}}},
    {"waiting",
     [](Snapshot& s) { s.identity = identity::Waiting{kWaiting}; },
     {{"identity", "Waiting for approval"},
      {"note", kWaiting},
      {"signIn", false},
      {"signOut", false}}},
    {"unknown", [](Snapshot& s) { s.identity = identity::Unknown{}; }, kCheckingIdentity},
    {"a state the page does not know",
     [](Snapshot& s) {
       // patch carries raw JSON, which allows a state that the identity types cannot express. The
       // email sent along must not appear; the page falls back to the text it shows while
       // checking.
       s.patch = {{"identity", {{"state", "elsewhere"}, {"email", "x@y"}}}};
     },
     kCheckingIdentity},
    {"a save without a usable position",
     [](Snapshot& s) {
       // One null coordinate makes the whole position unusable, so the save reads as a new game
       // and not as a spot with a gap or a zero.
       s.save = {{"position", {nullptr, 0, 1}}};
     },
     {{"save", "New game for this account."}}},
    {"a kept pack that does not verify",
     [](Snapshot& s) { s.previous = refused_pack(2, kBrokenPackProblem); },
     {{"kept", std::string("Kept: pack 2 (") + kBrokenPackProblem + ")"}, {"previous", false}}},
    {"a kept pack while the room is open",
     [](Snapshot& s) { s.room.phase = RoomPhase::playing; },
     {{"kept", "Kept: Room · pack 2"}, {"previous", false}, {"update", false}}},
    {"no kept pack",
     [](Snapshot& s) {
       // The kept row disappears, hence the nullptr, while the current pack's line stays and says
       // that none is installed.
       s.current.reset();
       s.previous.reset();
     },
     {{"kept", nullptr}, {"current", "No pack installed"}}},
    {"no pack downloads",
     [](Snapshot& s) { s.downloads = false; },
     {{"downloads", "New packs arrive here once Quorin publishes them."}, {"update", false}}},
    {"downloads signed in",
     [](Snapshot&) {},
     {{"downloads", "Only signed, compatible packs that start are installed."}}},
    {"downloads while a link runs",
     [](Snapshot& s) {
       // Both a running link and a note from an earlier one are set, and the running link wins.
       // The next row drops link_running and the note becomes the text.
       s.signed_in = false;
       s.link_running = true;
       s.link_note = "An earlier note.";
     },
     {{"downloads", "Connecting this computer for pack downloads…"}}},
    {"downloads after a failed link",
     [](Snapshot& s) {
       s.signed_in = false;
       s.link_note = "The website did not approve this computer.";
     },
     {{"downloads", "The website did not approve this computer."}}},
    {"downloads not linked yet",
     [](Snapshot& s) { s.signed_in = false; },
     {{"downloads", "Pack downloads use your Quorin sign-in."}, {"update", true}}},
    {"history",
     [](Snapshot& s) {
       // The times are Unix seconds shown in UTC: 1700000000 is 22:13:20 on 14 November 2023, so
       // 10:13 PM, with a narrow no-break space (U+202F) before PM. Another time zone or locale
       // would change these strings. An entry without a pack number starts with "A pack", and an
       // empty detail also drops its separator. "Two Words" is not a known kind, so it is kept as
       // text but gives no class name.
       s.history = {{1700000000, "installed", 3, "downloaded"},
                    {1700000000, "rejected", std::nullopt, "the signature did not verify"},
                    {1699999000, "switched", 2, "returned to the previous version"},
                    {1699999000, "Two Words", std::nullopt, ""}};
     },
     {{"history",
       nlohmann::json::array(
           {nlohmann::json::array(
                {"installed", "Pack 3 installed · Nov 14, 2023, 10:13\u202fPM · downloaded"}),
            nlohmann::json::array({"rejected",
                                   "A pack rejected · Nov 14, 2023, 10:13\u202fPM · the "
                                   "signature did not verify"}),
            nlohmann::json::array({"switched",
                                   "Pack 2 switched · Nov 14, 2023, 9:56\u202fPM · returned to "
                                   "the previous version"}),
            nlohmann::json::array({"", "A pack Two Words · Nov 14, 2023, 9:56\u202fPM"})})}}},
    {"the footer of a stable build",
     [](Snapshot&) {},
     {{"version", "Quorin 0.2.0"}, {"edition", nullptr}, {"fixture", false}, {"appUpdate", true}}},
    {"the footer after an update",
     [](Snapshot& s) { s.updated_from = "0.1.0"; },
     {{"version", "Quorin 0.2.0 · updated from 0.1.0"}}},
    {"a beta build in fixture mode",
     [](Snapshot& s) {
       // The edition changes two places, the footer's product name and the separate edition chip,
       // which a stable build hides.
       s.edition = "beta";
       s.fixture = true;
     },
     {{"version", "Quorin Beta 0.2.0"}, {"edition", "Beta 0.2.0"}, {"fixture", true}}},
    {"updates not configured",
     [](Snapshot& s) { s.updates_configured = false; },
     {{"appUpdate", false}}},
    {"mistyped fields render as absent",
     [](Snapshot& s) {
       // Each field has the wrong JSON type and must fall back on its own without stopping the
       // render. A numeric label becomes "Pack" while the valid version 3 beside it is still used,
       // a version given as the string "2" hides the kept row, and a history that is not an array
       // gives an empty list.
       s.patch = {{"current", {{"label", 7}, {"ok", true}, {"version", 3}}},
                  {"previous", {{"ok", true}, {"version", "2"}}},
                  {"history", "none"},
                  {"save", {{"position", "here"}}},
                  {"link", 5},
                  {"account", nullptr},
                  {"app", {{"settings", nullptr}, {"version", 2}}}};
     },
     {{"current", "Pack · pack 3"},
      {"kept", nullptr},
      {"history", nlohmann::json::array()},
      {"save", "New game for this account."},
      {"downloads", "Pack downloads use your Quorin sign-in."},
      {"version", "Quorin"}}},
};

void side_table(PageSession& page) {
  page.open();
  // The page is opened once, so each render must also replace what the row before it left behind,
  // such as a shown edition chip or a filled history.
  for (const SideCase& side_case : kSideCases) {
    SCOPED_TRACE(side_case.name);
    page.render(ready_snapshot_with(side_case.setup));
    const nlohmann::json side = page.eval(kReadSide);
    // Only the row's own keys are walked. A key the script does not return reads as null, so a new
    // field needs an entry in kReadSide before a row can expect it.
    for (const auto& [key, expected] : side_case.expected.items()) {
      EXPECT_EQ(side.value(key, nlohmann::json()), expected) << key;
    }
  }
}

TEST(PageSide, RendersTheSideColumnAndTheChipsFromTheSnapshot) {
  expect_page_session({}, side_table);
}

}  // namespace
}  // namespace quorin::testing
