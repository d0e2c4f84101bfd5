// The dispatcher as the page meets it: argument rules, missing state, where bodies run, and
// the bodies of its own (cancelling and reading the update status, returning to the previous
// pack), in a real page against a real App.
#include "main/page_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <type_traits>
#include <utility>

#include "framework/command.h"
#include "framework/webview.h"
#include "main/shell.h"
#include "quorin/games/games_status.h"
#include "quorin/games/saves.h"
#include "shell_session.h"
#include "testing/temp_folder.h"
#include "updates/update_status_cell.h"

namespace quorin::app::testing {
namespace {

// The names are near misses: a capital, a trailing space, nothing at all, a hyphen for an
// underscore. A match must be exact. The calls carry an empty app handle, so an unknown name has
// to be turned down without using the application.
TEST(PageCommandDispatch, NamesOutsideTheFourteenAreNotHandled) {
  for (const char* name : {"Games_status", "games_status ", "", "GAMES_PLAY", "games-status"}) {
    framework::Invoke call{name, nlohmann::json::object(), framework::AppHandle(nullptr), "shell",
                           framework::Responder(name, [](bool, std::string) {})};
    EXPECT_FALSE(dispatch_app_command(call)) << '"' << name << '"';
  }
}

// Every slot holds its owner's function: the dispatcher calls a body without looking.
TEST(ShellCommandBodies, FillEverySlot) {
  const CommandBodies bodies = shell_command_bodies();
  // An empty std::function converts to false, so each entry tells whether its slot is filled. The
  // list has fifteen entries, and the size check below counts on every slot being a std::function
  // of the same size: a sixteenth slot would make the struct larger than fifteen of them and stop
  // the build.
  const std::pair<const char*, bool> every_slot[] = {
      {"show_tab", bool(bodies.show_tab)},
      {"set_modal", bool(bodies.set_modal)},
      {"build_status_snapshot", bool(bodies.build_status_snapshot)},
      {"place_room_window", bool(bodies.place_room_window)},
      {"sign_out", bool(bodies.sign_out)},
      {"check_update_task", bool(bodies.check_update_task)},
      {"install_update_task", bool(bodies.install_update_task)},
      {"set_tab", bool(bodies.set_tab)},
      {"start_play", bool(bodies.start_play)},
      {"close_room", bool(bodies.close_room)},
      {"start_link", bool(bodies.start_link)},
      {"check_identity", bool(bodies.check_identity)},
      {"approve_link_via_tab", bool(bodies.approve_link_via_tab)},
      {"probe_unsaved_work", bool(bodies.probe_unsaved_work)},
      {"update_pack", bool(bodies.update_pack)},
  };
  // A slot added to CommandBodies belongs in this list.
  static_assert(sizeof(CommandBodies) ==
                std::extent_v<decltype(every_slot)> * sizeof(std::function<void()>));
  for (const auto& [name, filled] : every_slot) EXPECT_TRUE(filled) << name;
}

// The argument fakes record what they were given; the rest are the application's own.
struct ArgumentFakes {
  Seen show_tab, stage, modal, install;

  // The lambdas hold a bare pointer to this object, so it has to live as long as the session that
  // gets the bodies.
  CommandBodies bodies() {
    CommandBodies bodies = shell_command_bodies();
    bodies.show_tab = [this](const framework::AppHandle&,
                             const std::string& tab) -> Result<void, std::string> {
      show_tab.add(tab);
      return {};
    };
    // Stores the position, the size and the visibility as one list, so a single comparison shows
    // that none were swapped on the way.
    bodies.place_room_window = [this](room::Room&, double x, double y, double width, double height,
                                      bool visible) {
      stage.add({x, y, width, height, visible, nlohmann::json(x).is_number_float()});
    };
    bodies.set_modal = [this](const framework::AppHandle&, App&, bool open) { modal.add(open); };
    bodies.install_update_task = [this](const framework::AppHandle&, App& state,
                                        const std::optional<std::string>& version)
        -> Result<updates::UpdateStatus, std::string> {
      // A missing version is recorded as null, which keeps it apart from an empty text in the
      // comparison.
      install.add(version ? nlohmann::json(*version) : nlohmann::json());
      return updates::update_status_snapshot(state.update_status);
    };
    return bodies;
  }
};

// Builds the rejection text in one place. For example, invalid("tab", "show_tab", "missing
// required key") gives "invalid args `tab` for command `show_tab`: missing required key".
std::string invalid(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

TEST(PageCommands, ReadArgumentsByTheirRulesBeforeAnyBodyRuns) {
  auto fakes = std::make_shared<ArgumentFakes>();
  ShellOptions options;
  options.bodies = fakes->bodies();
  expect_shell_session(std::move(options), [fakes](ShellSession& session) {
    // Mixes whole numbers with 20.5, as a page may send either: both kinds have to be accepted as
    // numbers.
    const nlohmann::json stage = {
        {"x", 10}, {"y", 20.5}, {"width", 300}, {"height", 200}, {"visible", true}};
    // A row points at the recorder of the body that its command should reach, so one loop can
    // check all commands. When error is set, got is not looked at.
    struct Case {
      std::string command;
      nlohmann::json args;
      Seen* body;
      std::optional<std::string> error;  // else the call answers and the body got `got`
      nlohmann::json got;
    };
    // Arguments are read in a fixed order and the first problem is reported: with x missing and y
    // a text, the message names x. Unknown keys are ignored. For the optional version, a missing
    // key and null both mean none and "" is passed on as it is, but the number 3 is rejected.
    const Case cases[] = {
        {"show_tab", nlohmann::json::object(), &fakes->show_tab,
         invalid("tab", "show_tab", "missing required key"), nullptr},
        {"show_tab",
         {{"tab", 1}},
         &fakes->show_tab,
         invalid("tab", "show_tab", "expected a string"),
         nullptr},
        {"show_tab", {{"tab", "games"}, {"unknown", 5}}, &fakes->show_tab, {}, "games"},
        {"room_stage",
         {{"x", "10"}, {"y", 1}, {"width", 2}, {"height", 3}, {"visible", true}},
         &fakes->stage,
         invalid("x", "room_stage", "expected a number"),
         nullptr},
        {"room_stage",
         {{"y", "1"}, {"width", 2}, {"height", 3}, {"visible", true}},
         &fakes->stage,
         invalid("x", "room_stage", "missing required key"),
         nullptr},
        {"room_stage",
         {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}},
         &fakes->stage,
         invalid("visible", "room_stage", "missing required key"),
         nullptr},
        {"room_stage", stage, &fakes->stage, {}, {10.0, 20.5, 300.0, 200.0, true, true}},
        {"set_modal", nlohmann::json::object(), &fakes->modal,
         invalid("open", "set_modal", "missing required key"), nullptr},
        {"set_modal",
         {{"open", "yes"}},
         &fakes->modal,
         invalid("open", "set_modal", "expected a boolean"),
         nullptr},
        {"set_modal", {{"open", true}}, &fakes->modal, {}, true},
        {"app_update_install", nlohmann::json::object(), &fakes->install, {}, nullptr},
        {"app_update_install", {{"version", nullptr}}, &fakes->install, {}, nullptr},
        {"app_update_install", {{"version", ""}}, &fakes->install, {}, ""},
        {"app_update_install",
         {{"version", "1.2.0"}, {"extra", false}},
         &fakes->install,
         {},
         "1.2.0"},
        {"app_update_install",
         {{"version", 3}},
         &fakes->install,
         invalid("version", "app_update_install", "expected a string or null"),
         nullptr},
    };
    for (const Case& each : cases) {
      const std::string what = each.command + " " + each.args.dump();
      // The recorders are shared by all rows, so a row compares the count before its call with the
      // count after it.
      const std::size_t before = each.body->count();
      const Answer answer = session.call(each.command, each.args);
      const nlohmann::json seen = each.body->all();
      if (each.error) {
        session.expect_eq(answer.ok, false, what + " rejected");
        session.expect_eq(answer.value, *each.error, what);
        // A rejected call must leave no trace: checking the arguments comes before any effect of
        // the body.
        session.expect_eq(seen.size(), before, what + ": the body ran");
        continue;
      }
      session.check(answer.ok, what + " rejected: " + answer.value.dump());
      // The install command answers with the update status, so it is left out here; the other
      // three answer null.
      if (each.command != "app_update_install") session.expect_eq(answer.value, nullptr, what);
      session.expect_eq(seen.size(), before + 1, what + ": body runs");
      // Reads the last entry only if exactly one was added, as back() on an empty list is not
      // allowed and an older entry would mislead.
      if (seen.size() == before + 1) session.expect_eq(seen.back(), each.got, what + ": body got");
    }
  });
}

TEST(PageCommands, WithoutAppEveryCommandThatTakesItIsRejected) {
  auto tabs = std::make_shared<Seen>();
  ShellOptions options;
  // The page and its commands exist, but App is not registered as state, so a command that asks
  // for it finds nothing.
  options.manage_app = false;
  options.bodies.show_tab = [tabs](const framework::AppHandle&,
                                   const std::string& tab) -> Result<void, std::string> {
    tabs->add(tab);
    return {};
  };
  expect_shell_session(std::move(options), [tabs](ShellSession& session) {
    // These are thirteen of the fourteen commands; the remaining one, show_tab, is called after
    // the loop.
    for (const char* command :
         {"sign_out", "set_modal", "room_stage", "games_status", "games_use_previous",
          "app_update_status", "app_update_cancel", "games_play", "room_leave", "games_update",
          "identity_check", "app_update_check", "app_update_install"}) {
      // The same arguments go to all commands. The call to room_stage lacks x, and still the error
      // must speak of the missing state, so the state is looked up before the arguments are read.
      const Answer answer = session.call(command, {{"open", true}, {"version", nullptr}});
      session.expect_eq(answer.ok, false, std::string(command) + " answered");
      session.expect_eq(
          answer.value,
          "state not managed for command `" + std::string(command) + "`: App is not registered",
          command);
    }
    // The body of show_tab takes the application handle and not App, so it works without the
    // state. It must also have run just once, with the tab it was given.
    const Answer shown = session.call("show_tab", {{"tab", "quorin"}});
    session.check(shown.ok, "show_tab without App: " + shown.value.dump());
    session.expect_eq(tabs->all(), {"quorin"}, "show_tab's body");
  });
}

// Every fake notes whether it ran on the main thread.
struct ThreadFakes {
  Seen threads;
  // Holds back the first Play until the test opens it; plays tells the test that the gate has been
  // reached.
  Latch release_play;
  std::atomic<bool> hold_play{false};
  std::atomic<int> plays{0};

  // Notes the body's name together with its thread, as the calls of all bodies end up in one list.
  void note(const framework::AppHandle& app, const char* body) {
    threads.add({{"body", body}, {"main", on_main_thread(app)}});
  }

  CommandBodies bodies() {
    CommandBodies bodies = shell_command_bodies();
    bodies.show_tab = [this](const framework::AppHandle& app,
                             const std::string&) -> Result<void, std::string> {
      note(app, "show_tab");
      return {};
    };
    bodies.set_modal = [this](const framework::AppHandle& app, App&, bool) {
      note(app, "set_modal");
    };
    bodies.build_status_snapshot = [this](const framework::AppHandle& app, App&) {
      note(app, "build_status_snapshot");
      return nlohmann::json{{"snapshot", true}};
    };
    bodies.place_room_window = [this](room::Room& room, double, double, double, double, bool) {
      // This body receives no application handle of its own, so the thread is judged through the
      // one the room keeps.
      note(room.app_handle, "place_room_window");
    };
    bodies.sign_out = [this](const framework::AppHandle& app, App&) -> Result<void, std::string> {
      note(app, "sign_out");
      return {};
    };
    bodies.check_update_task = [this](const framework::AppHandle& app, App& state) {
      note(app, "check_update_task");
      return updates::update_status_snapshot(state.update_status);
    };
    bodies.install_update_task =
        [this](const framework::AppHandle& app, App& state,
               const std::optional<std::string>&) -> Result<updates::UpdateStatus, std::string> {
      note(app, "install_update_task");
      return updates::update_status_snapshot(state.update_status);
    };
    bodies.set_tab = [this](const framework::AppHandle& app, bool) { note(app, "set_tab"); };
    bodies.start_play = [this](const framework::AppHandle& app) {
      note(app, "start_play");
      // The count goes up on every call, but only the first one waits, and only if hold_play is
      // set. A second Play finds 1 and passes, so the test can show that the two do not wait for
      // each other.
      if (plays++ == 0 && hold_play) release_play.wait();
    };
    bodies.close_room = [this](room::Room& room, std::chrono::seconds) -> room::RoomCloseResult {
      note(room.app_handle, "close_room");
      return room::close_result::Stopped{};
    };
    bodies.check_identity = [this](website::Website& website,
                                   const website::QuorinTab& tab) -> website::Identity {
      note(tab.app(), "check_identity");
      // Finding a person makes the identity check go on to start_link. Storing the person as well
      // gives the later games_update someone to link, so that approve_link_via_tab runs too.
      website::Person person{"acct-7", "seven@example.test"};
      website.set_identity(person);
      return person;
    };
    bodies.start_link = [this](const framework::AppHandle& app, const website::Person&) {
      note(app, "start_link");
    };
    bodies.approve_link_via_tab = [this](const framework::AppHandle& app, const website::Person&,
                                         const website::LinkWanted&) -> website::LinkOutcome {
      note(app, "approve_link_via_tab");
      return website::link_outcome::Linked{};
    };
    // Answers at once that there is nothing newer, which keeps the network out of a test about
    // threads.
    bodies.update_pack = [](const games::Games&) -> games::PackUpdateOutcome {
      return games::PackNothingNewer{};
    };
    return bodies;
  }
};

TEST(PageCommands, MainThreadBodiesRunOnTheMainThreadAndTasksNeverBlockIt) {
  auto fakes = std::make_shared<ThreadFakes>();
  // Set before the session starts, so that the very first Play already finds it.
  fakes->hold_play = true;
  ShellOptions options;
  options.bodies = fakes->bodies();
  expect_shell_session(std::move(options), [fakes](ShellSession& session) {
    // A Play whose gate is held back delays neither the status nor a second Play.
    const int held = session.start("games_play");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits until the first Play is inside its gate. Otherwise the second could get there first
    // and be the one held back. After ten seconds the test goes on, and the checks below report
    // what is wrong.
    while (fakes->plays == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // The status body runs on the main thread, so an answer now shows that the held Play does not
    // block that thread.
    session.expect_eq(session.call("games_status").value, {{"snapshot", true}}, "games_status");
    const Answer second = session.call("games_play");
    session.check(second.ok, "the second games_play: " + second.value.dump());
    // The held call must still be open at this point, or the two answers above would not prove
    // that anything ran beside it.
    session.check(!session.settled(held), "the held games_play answered");
    fakes->release_play.open();
    session.check(session.wait(held).ok, "the held games_play");

    // The order matters at the end: identity_check stores the person whom games_update then links.
    // The other way round, approve_link_via_tab would not be reached and the count of bodies would
    // fall short.
    const std::pair<const char*, nlohmann::json> calls[] = {
        {"show_tab", {{"tab", "games"}}},
        {"set_modal", {{"open", false}}},
        {"room_stage", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"visible", true}}},
        {"sign_out", nlohmann::json::object()},
        {"app_update_check", nlohmann::json::object()},
        {"app_update_install", nlohmann::json::object()},
        {"room_leave", nlohmann::json::object()},
        {"identity_check", nlohmann::json::object()},
        {"games_update", nlohmann::json::object()},
    };
    for (const auto& [command, args] : calls) {
      const Answer answer = session.call(command, args);
      session.check(answer.ok, std::string(command) + ": " + answer.value.dump());
    }
    // The tab switch of a Play goes to the main thread, as it touches the web views.
    const std::map<std::string, bool> main_thread = {
        {"show_tab", true},
        {"set_modal", true},
        {"build_status_snapshot", true},
        {"place_room_window", true},
        {"sign_out", true},
        {"set_tab", true},
        {"check_update_task", false},
        {"install_update_task", false},
        {"start_play", false},
        {"close_room", false},
        {"check_identity", false},
        {"start_link", false},
        {"approve_link_via_tab", false},
    };
    std::map<std::string, bool> seen;
    for (const auto& entry : fakes->threads.all()) {
      const std::string body = entry["body"];
      const auto expected = main_thread.find(body);
      if (expected == main_thread.end()) continue;
      seen[body] = true;
      // Compares every recorded run, not just one for each body: start_play ran twice, and both
      // runs must have been off the main thread.
      session.expect_eq(entry["main"], expected->second, body + " on the main thread");
    }
    // Without this count, a body that never ran would pass unnoticed; all thirteen names must have
    // been seen.
    session.expect_eq(seen.size(), main_thread.size(), "bodies seen");
  });
}

TEST(PageCommands, CancellingAnUpdateTakesEffectOnlyWhileItCanStillStop) {
  expect_shell_session({}, [](ShellSession& session) {
    using updates::UpdatePhase;
    // Goes through these phases one by one, both those that can be cancelled and those that
    // cannot, so the refusal is tested as much as the effect.
    const UpdatePhase phases[] = {
        UpdatePhase::idle,      UpdatePhase::checking,    UpdatePhase::up_to_date,
        UpdatePhase::available, UpdatePhase::downloading, UpdatePhase::confirming,
        UpdatePhase::saving,    UpdatePhase::installing,  UpdatePhase::failed,
    };
    updates::UpdateStatusCell& cell = session.state->update_status;
    for (const UpdatePhase phase : phases) {
      const std::string name(updates::update_phase_name(phase));
      // Set without publishing: the only event must be the cancel's own.
      cell.change([&](updates::UpdateStatus& status) {
        // Puts the phase in place directly, without a real update. Clearing cancelling removes
        // what the phase before may have left, so that the change can be seen again.
        status.phase = phase;
        status.cancelling = false;
        status.version = "1.3.0";
        return false;
      });
      // Taken after the phase is set: it is the base for both outcomes, unchanged after a refusal
      // and different in one flag after a cancel.
      const updates::UpdateStatus before = cell.snapshot();
      const std::size_t mark = session.log().size();
      const int call = session.start("app_update_cancel");
      const Answer answer = session.wait(call);
      const nlohmann::json later = session.log_from(mark);
      // The rule comes from is_cancellable, the same one that other code can ask, so this checks
      // that the command agrees with it and not which phases it names.
      if (!updates::is_cancellable(phase)) {
        session.expect_eq(answer.ok, false, name + ": answered");
        session.expect_eq(answer.value, kUpdateCancelRefused, name);
        session.check(cell.snapshot() == before, name + ": the status changed");
        // A refusal publishes nothing, so the answer is the only entry since the mark.
        session.expect_eq(later, {{{"answer", call}}}, name + ": what the page heard");
        continue;
      }
      // The expected status is the earlier one with just cancelling set. The phase stays as it
      // was: the command asks for the stop and does not itself end the update.
      updates::UpdateStatus cancelling = before;
      cancelling.cancelling = true;
      const std::string record = updates::update_status_json(cancelling).dump();
      session.check(answer.ok, name + ": " + answer.value.dump());
      // The raw text is compared because parsing it into nlohmann::json would sort the keys and
      // hide a change in their order.
      session.expect_eq(answer.text, record, name + ": the answer in declared order");
      session.check(cell.snapshot() == cancelling, name + ": cancelling not set");
      // The event is parsed first, so here the values count and not the order of keys. It has to
      // come before the answer.
      session.expect_eq(later,
                        {{{"event", "app-update"}, {"payload", nlohmann::json::parse(record)}},
                         {{"answer", call}}},
                        name + ": the event before the answer");
    }
  });
}

TEST(PageCommands, UpdateStatusKeepsItsDeclaredOrder) {
  expect_shell_session({}, [](ShellSession& session) {
    const Answer answer = session.call("app_update_status");
    session.check(answer.ok, "app_update_status: " + answer.value.dump());
    std::vector<std::string> keys;
    // The ordered variant keeps the keys as they stand in the text, whereas plain nlohmann::json
    // would sort them and the order could not be tested.
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(answer.text);
    for (const auto& item : record.items()) {
      keys.push_back(item.key());
    }
    const std::vector<std::string> declared = {
        "phase", "edition", "configured", "fixture",  "current", "version",   "notes",    "date",
        "error", "notice",  "cancelling", "received", "total",   "checkedAt", "rehearsed"};
    session.check(keys == declared, "keys out of order: " + answer.text);
    // Beyond the keys, the whole text must equal what the status cell gives directly, so the
    // command neither adds to the record nor changes it.
    session.expect_eq(
        answer.text,
        updates::update_status_json(updates::update_status_snapshot(session.state->update_status))
            .dump(),
        "the record");
  });
}

// Gives a version above both kept packs. After a return to an older pack the higher number sits
// under "previous": with current 3 and previous 4 the result is 5, where current alone would give
// 4 again. With no packs it is 1.
std::uint64_t next_pack_version(ShellSession& session) {
  const nlohmann::json status = games::games_status_json(*session.state->games, std::nullopt);
  std::uint64_t highest = 0;
  for (const char* key : {"current", "previous"}) {
    if (status[key].is_object()) highest = std::max<std::uint64_t>(highest, status[key]["version"]);
  }
  return highest + 1;
}

TEST(PageCommands, UsePreviousSwapsTheTwoPacksAndSendsNoEvent) {
  expect_shell_session({}, [](ShellSession& session) {
    const std::size_t start = session.log().size();
    // At the start there is no earlier pack to return to, so the command must refuse with its text
    // and send no event.
    const int refused = session.start("games_use_previous");
    const Answer none = session.wait(refused);
    session.expect_eq(none.value, "There is no previous version to return to.", "no previous");
    session.expect_eq(session.log_from(start), {{{"answer", refused}}}, "heard after a refusal");

    sign_in_library(session, "acct-1");
    const std::uint64_t first = next_pack_version(session);
    // Two updates in a row make the outcome independent of what was installed before: afterwards
    // first + 1 is current and first is previous.
    for (const std::uint64_t version : {first, first + 1}) {
      publish_pack(session, version);
      const Answer updated = session.call("games_update");
      session.expect_eq(updated.value.value("outcome", nlohmann::json()), "installed",
                        "update to " + std::to_string(version) + ": " + updated.value.dump());
    }
    // Marked after the updates, because those send status events of their own, which would break
    // the check for silence at the end.
    const std::size_t mark = session.log().size();

    const Answer switched = session.call("games_use_previous");
    session.check(switched.ok, "use previous: " + switched.value.dump());
    // The answer already holds the new state, with the two versions exchanged. The page needs no
    // event to learn of it.
    session.expect_eq(switched.value["current"].value("version", nlohmann::json()), first,
                      "current after the switch");
    session.expect_eq(switched.value["previous"].value("version", nlohmann::json()), first + 1,
                      "previous after the switch");
    const nlohmann::json history = switched.value.value("history", nlohmann::json::array());
    // The newest entry stands first in the history, so index 0 is the switch just made.
    session.check(!history.empty() && history[0]["outcome"] == "switched" &&
                      history[0]["detail"] == "returned to the previous version",
                  "history: " + history.dump());
    // The file on disk is read too: the swap must have been stored, not only shown in the answer.
    const auto state_file = session.state->games->store().root / "state.json";
    const nlohmann::json stored =
        nlohmann::json::parse(quorin::testing::read_file(state_file), nullptr, false);
    session.expect_eq(stored.value("current", nlohmann::json()), first, "state.json current");
    session.expect_eq(stored.value("previous", nlohmann::json()), first + 1, "state.json previous");

    {
      // Holding the room lock is what an open room looks like to the command. The lock is released
      // at the end of this scope, without which the switch back further down would be refused as
      // well.
      auto room = games::lock_room(session.state->games->saves());
      session.check(room.has_value(), "the room lock");
      const Answer open = session.call("games_use_previous");
      session.expect_eq(open.ok, false, "use previous with the room open");
      session.expect_eq(open.value, "The room is already open.", "with the room open");
    }
    const nlohmann::json after =
        nlohmann::json::parse(quorin::testing::read_file(state_file), nullptr, false);
    // The refused call must not have touched the file, so current is still first.
    session.expect_eq(after.value("current", nlohmann::json()), first, "unchanged current");

    // Using the command again brings back the newer pack: the two are swapped and neither is
    // dropped.
    const Answer back = session.call("games_use_previous");
    session.expect_eq(back.value["current"].value("version", nlohmann::json()), first + 1,
                      "switched back");
    // Every entry since the mark has to be an answer, which covers both switches and the refusal
    // between them.
    for (const auto& entry : session.log_from(mark)) {
      session.check(entry.contains("answer"), "an event after use previous: " + entry.dump());
    }
  });
}

std::string page_text(ShellSession& session, const std::string& id) {
  // The id is dumped as JSON to become a properly quoted script string. A missing element is
  // replaced by an empty object, whose textContent is undefined, so the result is no string and
  // the function returns empty text.
  const nlohmann::json text = session.eval("JSON.stringify((document.getElementById(" +
                                           nlohmann::json(id).dump() + ") || {}).textContent)");
  return text.is_string() ? text.get<std::string>() : std::string();
}

// Reads the element every 20 ms until it contains the part, for up to 15 seconds. The time is
// checked after a read that did not match, so even a slow start gets at least one look.
bool wait_for_text(ShellSession& session, const std::string& id, const std::string& part) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (page_text(session, id).find(part) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(PageCommands, TheApplicationsPageDrawsWhatTheCommandsAnswer) {
  ShellOptions options;
  // Loads the application's own page in place of the plain test page, so what is read below was
  // drawn by its scripts.
  options.real_page = true;
  expect_shell_session(std::move(options), [](ShellSession& session) {
    // The page asks for its data after it has loaded, so its texts appear with a delay and have to
    // be waited for.
    session.check(wait_for_text(session, "version", "0.2.0"),
                  "the footer: " + page_text(session, "version"));
    // The build stages a shipped pack beside the application, installed at the first start.
    session.check(wait_for_text(session, "current", "Shipped room"),
                  "the current pack: " + page_text(session, "current"));
    session.screenshot("website-tab-at-start");
    session.check(session.call("show_tab", {{"tab", "games"}}).ok, "show_tab");
    session.screenshot("games-tab-with-the-shipped-pack");

    sign_in_library(session, "acct-1");
    // The shipped pack already counts here, so the two published versions are above it and both
    // updates really install something.
    const std::uint64_t first = next_pack_version(session);
    for (const std::uint64_t version : {first, first + 1}) {
      publish_pack(session, version);
      session.expect_eq(session.call("games_update").value.value("outcome", nlohmann::json()),
                        "installed", "update to " + std::to_string(version));
    }
    // "status" makes the page read the snapshot again.
    session.check(wait_for_text(session, "current", std::to_string(first + 1)),
                  "the current pack after the updates: " + page_text(session, "current"));
    session.screenshot("games-tab-two-packs");
    // The person returns to the kept pack; the page draws the snapshot that the switch answers.
    session.on_main_thread([&] {
      // Clicks the page's own button, since calling the command from the test would leave the
      // page's handler and its drawing untried. The script's result is not needed; the waiting
      // below shows whether the click worked.
      session.app.webview("shell")->eval("document.getElementById('previous').click()",
                                         [](std::string) {});
    });
    session.check(wait_for_text(session, "kept", std::to_string(first + 1)),
                  "the kept pack after returning: " + page_text(session, "kept"));
    // Read once without waiting: the kept pack is already shown, and both texts are drawn from the
    // same answer.
    session.check(page_text(session, "current").find(std::to_string(first)) != std::string::npos,
                  "the current pack after returning: " + page_text(session, "current"));
    session.screenshot("games-tab-returned-to-the-previous-pack");
  });
}

}  // namespace
}  // namespace quorin::app::testing
