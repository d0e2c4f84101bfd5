// The window layer against real windows: the stand-in player's own window (a real process, a
// real owner relation) and windows made by the test on a connection of its own, through which
// every effect is read back. The moves and shows are posted, so their effect is polled for.
#include "quorin/platform/native_window.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/process.h"
#include "test_folder.h"
#include "window_desk.h"
#if !defined(_WIN32)
#include "window_manager_x11.h"
#endif

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Desk;
using testing::eventually;
using testing::read_text;
using testing::TestFolder;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The value of the first player.log line "{prefix} N".
std::optional<std::uint64_t> logged_number(const fs::path& log, const std::string& prefix) {
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix + " ", 0) == 0) return std::stoull(line.substr(prefix.size() + 1));
  }
  return std::nullopt;
}

// One run of the stand-in player, embedded under `owner`, doing what `behaviour` says.
class StandIn {
 public:
  StandIn(NativeWindow owner, const std::string& behaviour) {
    std::string header = "GDPC";
    header.resize(20, '\0');
    std::ofstream(temp_ / "room.pck", std::ios::binary) << header << behaviour;
    fs::create_directories(temp_ / "save");
    ProcessCommand command;
    command.program = testing::stand_in_player();
    command.arguments = {"--log-file",
                         utf8(log()),
                         "--wid",
                         std::to_string(owner),
                         "--position",
                         "40,50",
                         "--resolution",
                         "320x240",
                         "--",
                         "--quorin-pack=" + utf8(temp_ / "room.pck"),
                         "--quorin-status=" + utf8(temp_ / "status.json"),
                         "--quorin-save=" + utf8(temp_ / "save")};
    command.environment = testing::window_environment();
    auto started = start_process(command);
    if (!started) {
      ADD_FAILURE() << os_error_text(started.error());
      return;
    }
    process_.emplace(std::move(*started));
  }
  ~StandIn() {
    if (process_) static_cast<void>(process_->terminate());
  }

  bool started() const { return process_.has_value(); }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(process_->id()); }
  const Process& process() const { return *process_; }
  fs::path log() const { return temp_ / "player.log"; }
  std::string status() const { return read_text(temp_ / "status.json"); }

  // The window the stand-in logged under `prefix` ("window", "decoy").
  std::optional<NativeWindow> logged(const std::string& prefix) const {
    std::optional<std::uint64_t> found;
    eventually([&] { return (found = logged_number(log(), prefix)).has_value(); });
    if (!found) return std::nullopt;
    return static_cast<NativeWindow>(*found);
  }

 private:
  TestFolder temp_;
  std::optional<Process> process_;
};

struct FindCase {
  const char* name;
  const char* behaviour;
  bool ask_owner;     // false: ask for windows without an owner
  bool ask_own_pid;   // false: ask for the next process id
  bool ask_other;     // ask for an owner that owns nothing
  const char* found;  // "window", "decoy" or nullptr
};

const FindCase find_cases[] = {
    {"owned", "{}", true, true, false, "window"},
    {"another process id", "{}", true, false, false, nullptr},
    {"another owner", "{}", true, true, true, nullptr},
    {"an owned window is not one without owner", "{}", false, true, false, nullptr},
    {"without owner", R"({"window": "unowned"})", false, true, false, "window"},
    {"an unowned window is not owned", R"({"window": "unowned"})", true, true, false, nullptr},
    {"the decoy is passed over", R"({"decoy": true})", true, true, false, "window"},
    {"the decoy is the one without owner", R"({"decoy": true})", false, true, false, "decoy"},
};

class FindOwnedWindow : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindOwnedWindow, MatchesProcessAndOwner) {
  const FindCase& c = GetParam();
  Desk desk;
  const NativeWindow owner = desk.make_owner();
  const NativeWindow other_owner = desk.make_owner();
  StandIn player(owner, c.behaviour);
  ASSERT_TRUE(player.started());
  const auto window = player.logged("window");
  ASSERT_TRUE(window) << read_text(player.log());
  const NativeWindow asked_owner = !c.ask_owner ? 0 : c.ask_other ? other_owner : owner;
  const std::uint32_t asked_pid = c.ask_own_pid ? player.pid() : player.pid() + 1;
  const auto found = find_owned_window(asked_owner, asked_pid);
  if (c.found != nullptr) {
    EXPECT_EQ(found, player.logged(c.found));
  } else if (found) {
    // Windows gives every thread with windows an input-method window of its own.
    EXPECT_TRUE(desk.system_window(*found)) << *found << " is one of the player's";
  }
}

std::string case_name(const ::testing::TestParamInfo<FindCase>& param) {
  std::string name = param.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FindOwnedWindow, ::testing::ValuesIn(find_cases), case_name);

TEST(NativeWindow, TheTopmostOfTwoMatchingWindowsWins) {
  Desk desk;
  const NativeWindow owner = desk.make_owner();
  const std::uint32_t pid = desk.pid_for_made_windows();
  const NativeWindow first = desk.make_window(pid, owner);
  const NativeWindow second = desk.make_window(pid, owner);
  desk.raise(first);
  EXPECT_EQ(find_owned_window(owner, pid), std::optional<NativeWindow>(first));
  desk.raise(second);
  EXPECT_EQ(find_owned_window(owner, pid), std::optional<NativeWindow>(second));
}

TEST(NativeWindow, FindsTheWindowInsideAFrame) {
  Desk desk;
  if (!desk.has_frames()) GTEST_SKIP() << "no window manager frames on this system";
  const NativeWindow owner = desk.make_owner();
  const std::uint32_t pid = desk.pid_for_made_windows();
  const NativeWindow client = desk.make_framed_window(pid, owner);
  EXPECT_EQ(find_owned_window(owner, pid), std::optional<NativeWindow>(client));
  EXPECT_EQ(find_owned_window(owner, pid + 1), std::nullopt);
}

// The stand-in's own window, owned by a window of the test's.
class PlayersWindow : public ::testing::Test {
 protected:
  Desk desk;
  const NativeWindow owner = desk.make_owner();
  StandIn player{owner, "{}"};
  const std::optional<NativeWindow> window = player.logged("window");
};

TEST_F(PlayersWindow, MovesShowsAndHidesThePlayersWindowWithoutItsHelp) {
  ASSERT_TRUE(window) << read_text(player.log());
  EXPECT_EQ(desk.rect(*window), (WindowRect{40, 50, 320, 240}));
  EXPECT_FALSE(desk.shown(*window)) << "the stand-in never shows its own window";
  EXPECT_FALSE(window_visible(*window));

  const WindowRect target{100, 120, 300, 200};
  move_window(*window, target);
  EXPECT_TRUE(eventually([&] { return desk.rect(*window) == target; }));
  EXPECT_EQ(window_rect(*window), std::optional<WindowRect>(target));

  EXPECT_EQ(show_window(*window, target), ShowOutcome::shown);
  EXPECT_TRUE(eventually([&] { return desk.shown(*window); }));
  EXPECT_EQ(desk.rect(*window), std::optional(target));
  EXPECT_TRUE(window_visible(*window));
  bring_to_foreground(*window);
  EXPECT_TRUE(eventually([&] { return desk.foreground() == *window; }));

  hide_window(*window);
  EXPECT_TRUE(eventually([&] { return !desk.shown(*window); }));
  EXPECT_FALSE(window_visible(*window));
}

TEST_F(PlayersWindow, KnowsWhichProcessAWindowBelongsTo) {
  ASSERT_TRUE(window) << read_text(player.log());
  EXPECT_TRUE(window_of_process(*window, player.pid()));
  EXPECT_FALSE(window_of_process(*window, player.pid() + 1));
  EXPECT_FALSE(window_of_process(owner, player.pid()));
}

TEST_F(PlayersWindow, AClosePostedToThePlayerMakesItSaveAndExit) {
  ASSERT_TRUE(window) << read_text(player.log());
  post_close(*window);
  auto code = player.process().wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u) << read_text(player.log());
  const std::string status = player.status();
  EXPECT_NE(status.find(R"("state":"exited")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("saved":true)"), std::string::npos) << status;
}

TEST(NativeWindow, CallsOnAWindowThatIsGoneReturnQuietly) {
  Desk desk;
  const NativeWindow owner = desk.make_owner();
  const std::uint32_t pid = desk.pid_for_made_windows();
  const NativeWindow gone = desk.make_window(pid, owner);
  desk.destroy(gone);

  move_window(gone, {1, 2, 3, 4});
  show_window(gone, {1, 2, 3, 4});
  hide_window(gone);
  post_close(gone);
  bring_to_foreground(gone);
  EXPECT_FALSE(window_visible(gone));
  EXPECT_FALSE(window_of_process(gone, pid));
  EXPECT_EQ(find_owned_window(owner, pid), std::nullopt);
  EXPECT_EQ(window_rect(gone), std::nullopt) << "a read comes after every posted call";
  EXPECT_EQ(desk.foreign_errors(), 0) << "the layer's own errors stay its own";

  // Errors of any other connection still reach the handler the layer replaced.
  desk.cause_error();
  EXPECT_EQ(desk.foreign_errors(), desk.can_count_errors() ? 1 : 0);
}

#if !defined(_WIN32)
// Points the layer at another display for as long as it lives.
class LayerDisplay {
 public:
  explicit LayerDisplay(const std::string& name) { use_display_for_testing(name); }
  ~LayerDisplay() { use_display_for_testing({}); }
  LayerDisplay(const LayerDisplay&) = delete;
  LayerDisplay& operator=(const LayerDisplay&) = delete;
};

struct GravityCase {
  const char* name;
  int gravity;  // X11's win_gravity
};

const GravityCase gravity_cases[] = {
    {"north_west", 1}, {"north_east", 3}, {"south_west", 7}, {"south_east", 9}, {"static", 10},
};

// Under a reparenting window manager a window's rectangle is its frame's, as on Windows: a
// decorated window that the layer places has its frame exactly over the target when it is first
// mapped, while it is managed and when it is mapped again, whatever gravity its hints name.
class FramedWindow : public ::testing::TestWithParam<GravityCase> {
 protected:
  testing::ManagedDisplay screen;
  LayerDisplay layer{screen.name()};
  Desk desk{screen.name()};
};

TEST_P(FramedWindow, ItsFrameLiesExactlyOverTheTarget) {
  ASSERT_TRUE(screen.running()) << "Xvfb and openbox";
  const NativeWindow window = desk.make_window(desk.pid_for_made_windows(), 0);
  desk.set_gravity(window, GetParam().gravity);
  const auto framed = [&] {
    return desk.shown(window) && desk.rect(window) != desk.inside(window);
  };
  // A window manager moves and resizes the frame and the window inside it in requests of its
  // own, which a busy machine may let another client's reads come between: the place counts once
  // the window too has its size, which is what the layer reads.
  const auto lies_at = [&](const WindowRect& rect) {
    return desk.rect(window) == rect && window_rect(window) == rect;
  };

  const WindowRect first{100, 120, 300, 200};
  move_window(window, first);
  EXPECT_TRUE(eventually([&] { return window_rect(window) == first; }, 2s))
      << "hidden: the frame it will have";
  show_window(window, first);
  ASSERT_TRUE(eventually(framed)) << "decorated by the window manager";
  EXPECT_TRUE(eventually([&] { return lies_at(first); }, 2s))
      << "the frame is where the window was placed, not where the window manager puts windows";
  EXPECT_EQ(desk.rect(window), std::optional(first));
  EXPECT_EQ(window_rect(window), std::optional(first));

  const WindowRect second{400, 300, 250, 180};
  move_window(window, second);
  EXPECT_TRUE(eventually([&] { return lies_at(second); }, 2s));
  EXPECT_EQ(desk.rect(window), std::optional(second));
  EXPECT_EQ(window_rect(window), std::optional(second));

  hide_window(window);
  ASSERT_TRUE(
      eventually([&] { return !desk.shown(window) && desk.rect(window) == desk.inside(window); }));
  EXPECT_EQ(window_rect(window), std::optional(second)) << "withdrawn, it keeps its place";
  show_window(window, second);
  ASSERT_TRUE(eventually(framed));
  EXPECT_TRUE(eventually([&] { return lies_at(second); }, 2s));
  EXPECT_EQ(desk.rect(window), std::optional(second));
}

INSTANTIATE_TEST_SUITE_P(Gravities, FramedWindow, ::testing::ValuesIn(gravity_cases),
                         [](const auto& param) { return std::string(param.param.name); });

// A window manager that crashed leaves its _NET_SUPPORTED on the root, _NET_ACTIVE_WINDOW in it,
// with nobody to answer the request: the layer raises and focuses the window itself then.
TEST(NativeWindowUnderAWindowManager, AWindowComesForwardAfterTheWindowManagerWasKilled) {
  testing::ManagedDisplay screen;
  ASSERT_TRUE(screen.running()) << "Xvfb and openbox";
  screen.kill_window_manager();
  LayerDisplay layer{screen.name()};
  Desk desk(screen.name());
  const NativeWindow other = desk.make_window(desk.pid_for_made_windows(), 0);
  const NativeWindow window = desk.make_window(desk.pid_for_made_windows(), 0);
  const WindowRect place{100, 120, 300, 200};
  EXPECT_EQ(show_window(window, place), ShowOutcome::shown);
  EXPECT_EQ(show_window(other, place), ShowOutcome::shown);
  bring_to_foreground(other);
  ASSERT_TRUE(eventually([&] { return desk.foreground() == other; }));
  bring_to_foreground(window);
  EXPECT_TRUE(eventually([&] { return desk.foreground() == window; }));
}

// The X server gives a new connection the lowest free slot and with it the ids that the last
// client there had: what the layer learnt of a window is forgotten with the window.
TEST(NativeWindowUnderAWindowManager, AWindowGivenTheIdOfOneGoneHasItsOwnFrame) {
  testing::ManagedDisplay screen;
  ASSERT_TRUE(screen.running()) << "Xvfb and openbox";
  LayerDisplay layer{screen.name()};
  NativeWindow first = 0;
  {
    Desk desk(screen.name());
    first = desk.make_window(desk.pid_for_made_windows(), 0);
    const auto framed = window_rect(first);
    ASSERT_TRUE(framed);
    ASSERT_NE(framed, desk.rect(first)) << "the frame it will get, learnt";
  }
  Desk desk(screen.name());
  const NativeWindow second = desk.make_window(desk.pid_for_made_windows(), 0);
  desk.undecorate(second);
  ASSERT_EQ(second, first) << "the case needs the first window's id given again";
  EXPECT_EQ(window_rect(second), desk.rect(second)) << "no frame is coming";
}

// A window manager that ends (killed, crashed, replaced) gives every window back to the root
// without its frame: the frame learnt while it ran counts no more, shown or hidden.
TEST(NativeWindowUnderAWindowManager, AFramedWindowIsBareOnceTheWindowManagerIsKilled) {
  testing::ManagedDisplay screen;
  ASSERT_TRUE(screen.running()) << "Xvfb and openbox";
  LayerDisplay layer{screen.name()};
  Desk desk(screen.name());
  const NativeWindow window = desk.make_window(desk.pid_for_made_windows(), 0);
  const WindowRect framed{100, 120, 300, 200};
  move_window(window, framed);
  show_window(window, framed);
  ASSERT_TRUE(eventually([&] {
    return desk.shown(window) && desk.rect(window) != desk.inside(window) &&
           desk.rect(window) == framed && window_rect(window) == framed;
  })) << "framed by openbox where it was placed";

  screen.kill_window_manager();
  ASSERT_TRUE(eventually([&] { return desk.rect(window) == desk.inside(window); }))
      << "given back to the root";
  EXPECT_EQ(window_rect(window), desk.rect(window));
  const WindowRect bare{400, 300, 250, 180};
  move_window(window, bare);
  EXPECT_TRUE(eventually([&] { return desk.rect(window) == bare; }, 2s));
  EXPECT_EQ(desk.inside(window), std::optional(bare)) << "no room left for a frame";
  EXPECT_EQ(window_rect(window), std::optional(bare));
  hide_window(window);
  ASSERT_TRUE(eventually([&] { return !desk.shown(window); }));
  EXPECT_EQ(window_rect(window), std::optional(bare)) << "hidden";
}

// No window manager frames an override-redirect window (a menu, a popup), even one that asks:
// its rectangle is its own, read and placed.
TEST(NativeWindowUnderAWindowManager, AnOverrideRedirectWindowHasNoFrame) {
  testing::ManagedDisplay screen;
  ASSERT_TRUE(screen.running()) << "Xvfb and openbox";
  LayerDisplay layer{screen.name()};
  Desk desk(screen.name());
  const NativeWindow window = desk.make_window(desk.pid_for_made_windows(), 0);
  desk.set_override_redirect(window);
  EXPECT_EQ(window_rect(window), desk.rect(window)) << "hidden: no frame to come";
  const WindowRect place{100, 120, 200, 150};
  move_window(window, place);
  EXPECT_TRUE(eventually([&] { return desk.rect(window) == place; }, 2s));
  EXPECT_EQ(window_rect(window), std::optional(place));
  EXPECT_EQ(show_window(window, place), ShowOutcome::shown) << "mapped at once, by no manager";
  EXPECT_TRUE(desk.shown(window));
  EXPECT_EQ(desk.rect(window), std::optional(place));
  EXPECT_EQ(window_rect(window), std::optional(place));
}
#endif

}  // namespace
}  // namespace quorin::platform
