// The menu model: set_menu's refusals in their order, the previous menu handed back, and the
// live menu bar built from a model (titles, ids, exact label bytes, separators, plain items, the
// chosen id delivered on the main thread). Each case runs an application in a child process.
#include "framework/menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/testing/test_app.h"

namespace quorin::framework {
namespace {

// Runs in the child process of an EXPECT_EXIT and must not return: the setup hook decides the exit
// code through app.exit. Trouble with the surroundings, such as no display or a failed build,
// stops with 90, so that it cannot pass for the 0 the tests expect or the 1 of a failed check.
[[noreturn]] void run_application(bool headless, SetupHook setup) {
  if (!headless && std::getenv("DISPLAY") == nullptr) stop_process("needs $DISPLAY", 90);
  Builder builder("app_tests");
  builder.headless(headless).setup(std::move(setup));
  auto application = builder.build(AppContext{});
  if (!application) stop_process("build failed: " + application.error(), 90);
  application->run({});
}

MenuItem item(std::string id, std::string label) {
  return MenuItem{std::move(id), std::move(label)};
}

class MenuTest : public ::testing::Test {
 protected:
  // In this style the child starts the test program afresh and runs the one test up to its
  // EXPECT_EXIT, instead of going on from a bare fork, which would carry over just the calling
  // thread. Code ahead of the EXPECT_EXIT therefore runs in both processes.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MenuTest, SetMenuRefusesInOrder) {
  struct Case {
    const char* name;
    bool headless;
    Menu menu;
    const char* error;
  };
  // The cases fix the precedence. Headless is refused before any item is looked at; then the items
  // are checked in menu order, across submenus, and separators need no id. In the last case the
  // second "a" is reported because it comes before the empty id.
  const Case cases[] = {
      {"headless", true, Menu{{{"A", {item("a", "A")}}}}, "a headless application has no menu"},
      {"headless before a bad id", true, Menu{{{"A", {item("", "A")}}}},
       "a headless application has no menu"},
      {"empty id", false, Menu{{{"A", {item("a", "A"), MenuSeparator{}, item("", "B")}}}},
       "a menu item needs an id"},
      {"id twice across submenus", false,
       Menu{{{"A", {item("home", "Home")}}, {"B", {item("x", "X"), item("home", "Again")}}}},
       "menu item id `home` is used twice"},
      {"the first fault wins", false, Menu{{{"A", {item("a", "A"), item("a", "A"), item("", "")}}}},
       "menu item id `a` is used twice"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(run_application(c.headless,
                                [&c](const AppHandle& app) -> Result<void, std::string> {
                                  auto set = app.set_menu(c.menu);
                                  // The parent cannot see the child's variables, so the answer
                                  // travels over stderr. The brackets close the message off on
                                  // both sides, so a longer text that merely contains the expected
                                  // one does not match.
                                  std::cerr << "error=[" << (set ? "none" : set.error()) << "]"
                                            << std::endl;
                                  // The codes are turned round here: a menu that is accepted is
                                  // the failure, so it exits with 1.
                                  app.exit(set ? 1 : 0);
                                  return {};
                                }),
                ::testing::ExitedWithCode(0), "error=\\[" + std::string(c.error) + "\\]")
        << c.name;
  }
}

TEST_F(MenuTest, SetMenuAnswersThePreviousMenu) {
  EXPECT_EXIT(run_application(false,
                              [](const AppHandle& app) -> Result<void, std::string> {
                                const Menu first{{{"A", {item("a", "A")}}}};
                                const Menu second{{{"B", {item("b", "B")}}}};
                                const auto none = app.set_menu(first);
                                const auto was_first = app.set_menu(second);
                                // The answer has two layers: the outer one says whether the menu
                                // was accepted, the inner one holds the previous menu and is empty
                                // the first time. The order of the && terms keeps both
                                // dereferences behind their checks.
                                const bool ok = none && !none->has_value() && was_first &&
                                                was_first->has_value() && **was_first == first &&
                                                testing::current_menu(app) == second;
                                app.exit(ok ? 0 : 1);
                                return {};
                              }),
              ::testing::ExitedWithCode(0), "");
}

// What a person sees in the bar and what a choice hands to the handler.
TEST_F(MenuTest, BarShowsTheModelLiterallyAndHandsBackTheChosenId) {
  // Assertions made in the child would not reach the parent's results, so faults are collected,
  // printed at the end and turned into the exit code. That way one run reports all of them.
  const auto check = [](const AppHandle& app) -> Result<void, std::string> {
    std::vector<std::string> faults;
    const auto fault = [&faults](const std::string& text) { faults.push_back(text); };
    const Menu menu{
        {{"Fish & Chips",
          {item("one", "Salt & vinegar"), MenuSeparator{}, item("two", "More\xE2\x80\xA6")}},
         {"Second", {item("three", "&Three"), item("four", "Four")}}}};
    std::vector<std::string> chosen;
    app.on_menu_event([&chosen](const AppHandle& handle, const std::string& id) {
      chosen.push_back(id + (handle.on_main_thread() ? "@main" : "@other"));
    });
    auto* window = new QWidget();
    QMenuBar* bar = testing::build_menu_bar(app, menu, window);
    // A native menu bar is drawn by the desktop and not inside the window.
    if (bar->isNativeMenuBar()) fault("the bar is the desktop's own");
    const QList<QAction*> titles = bar->actions();
    if (titles.size() != 2) fault("submenus: " + std::to_string(titles.size()));
    // Qt reads a single & as the mark of a shortcut letter, so a literal one must be doubled:
    // "Fish & Chips" is stored as "Fish && Chips".
    const std::vector<std::string> expected_titles = {"Fish && Chips", "Second"};
    struct Expected {
      const char* id;  // "" for a separator
      const char* text;
      const char* shown;
    };
    // The text is the stored form with its doubled &, and shown is what Qt leaves after removing
    // the marks: "&Three" is stored as "&&Three" and appears as "&Three" again. Undoubled, it
    // would appear as "Three" with a marked T.
    const std::vector<std::vector<Expected>> expected = {
        {{"one", "Salt && vinegar", "Salt & vinegar"},
         {"", "", ""},
         {"two", "More\xE2\x80\xA6", "More\xE2\x80\xA6"}},
        {{"three", "&&Three", "&Three"}, {"four", "Four", "Four"}},
    };
    // The second bound keeps the index inside the expected tables when the bar has too many
    // submenus; the wrong count has already been noted above.
    for (qsizetype s = 0; s < titles.size() && s < 2; ++s) {
      if (titles[s]->text().toStdString() != expected_titles[s]) {
        fault("title " + titles[s]->text().toStdString());
      }
      const QList<QAction*> entries = titles[s]->menu()->actions();
      if (entries.size() != static_cast<qsizetype>(expected[s].size())) {
        fault("entries of " + expected_titles[s]);
        // With a different number of entries, the loop below could read past the end of the
        // expected row.
        continue;
      }
      for (qsizetype e = 0; e < entries.size(); ++e) {
        const QAction& action = *entries[e];
        const Expected& want = expected[s][e];
        const std::string where = expected_titles[s] + "/" + std::to_string(e) + ": ";
        if (*want.id == '\0') {
          if (!action.isSeparator()) fault(where + "not a separator");
          continue;
        }
        if (action.isSeparator()) fault(where + "a separator");
        // The action carries the item's id as its object name.
        if (action.objectName().toStdString() != want.id) fault(where + "id");
        if (action.text().toUtf8().toStdString() != want.text) fault(where + "text");
        if (action.iconText().toUtf8().toStdString() != want.shown) fault(where + "shown");
        if (!action.isEnabled()) fault(where + "disabled");
        if (action.isCheckable()) fault(where + "checkable");
        if (!action.shortcut().isEmpty()) fault(where + "shortcut");
        // By default Qt guesses a role from the text, and on macOS it may move an item such as
        // "Quit" into the application menu. NoRole keeps every item where the model puts it.
        if (action.menuRole() != QAction::NoRole) fault(where + "role");
      }
    }
    for (QAction* title : titles) {
      for (QAction* action : title->menu()->actions()) {
        if (!action->isSeparator()) action->trigger();
      }
    }
    const std::vector<std::string> want_chosen = {"one@main", "two@main", "three@main",
                                                  "four@main"};
    // No event loop runs between the triggers and this comparison, so the handler must be called
    // within trigger() itself; a delivery queued for later would leave the list empty here.
    if (chosen != want_chosen) fault("chosen ids");
    for (const std::string& text : faults) std::cerr << "fault: " << text << std::endl;
    // A widget has to be destroyed while the application object still exists, so this comes before
    // the exit.
    delete window;
    app.exit(faults.empty() ? 0 : 1);
    return {};
  };
  EXPECT_EXIT(run_application(false, check), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorin::framework
