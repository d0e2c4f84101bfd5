// How long the real program takes to end, on a desktop of its own (private Xvfb, the GPU on as on
// a person's desktop) against the fixture server: the menu's Quit, the close button and SIGTERM,
// with the room idle and while a stand-in player plays. For each, over three runs, the median
// time from the request to the program's end, and, while playing, from the player's exit to the
// program's end: the web engine writing out its storage and the process ending; and the longest
// run from the request. The exit waits at most 3000 ms for the engine: a run that waited it out
// is named on the standard error stream. Run inside scripts/test-session (its keyring holds the
// fixture's session entry).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorin/platform/credential_store.h"
#include "quorin_run.h"
#include "quorin_window.h"
#include "testing/stand_in_player.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorin::desktop_testing::Desk;
using quorin::desktop_testing::DesktopSession;
using quorin::desktop_testing::QuorinWindow;
using quorin::desktop_testing::XWindow;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;

enum class End { quit, close, signal };

struct Row {
  const char* name;
  End end;
  bool playing;
};

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Gone, or ended and not yet reaped by its parent.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

class Bench {
 public:
  Bench() : desk_(session_.display()) {}

  // This computer linked to account-1 with a stand-in pack installed, and the website signing
  // in with a kept cookie at every start.
  bool prepare() {
    if (!session_.ready() || !desk_.connected() || !server_.running()) return false;
    clear_session_entry();
    quorin::app::automation_testing::QuorinCommand command;
    command.arguments = {"--fixture", server_.folder().string()};
    command.data_home = session_.data_home();
    if (quorin::app::automation_testing::run_sign_in(server_, command, "account-1").exit_code !=
        0) {
      return false;
    }
    quorin::testing::write_stand_in_pack(server_.folder() / "content" / "room" / "2", {}, 2);
    command.arguments.insert(command.arguments.end(), {"--automation", "update"});
    if (quorin::app::automation_testing::run_quorin(command).exit_code != 0) return false;
    const std::string site = server_.website();
    const std::string origin = site.substr(0, site.size() - std::string("/quorin/").size());
    quorin::desktop_testing::edit_fixture(
        server_, {{"website", origin + "/cdn-cgi/access/login?id=account-1&email=player%"
                                       "40example.test&remember=1"}});
    return true;
  }

  ~Bench() { clear_session_entry(); }

  // One run of `row`: the times from the request and from the player's exit, in ms; none when
  // the run did not go as it should.
  std::optional<std::pair<double, double>> run(const Row& row) {
    QuorinWindow run = quorin::desktop_testing::start_window(session_, desk_, server_, {},
                                                             {{"QTWEBENGINE_CHROMIUM_FLAGS", ""}});
    if (!run.ready() || !answers(run)) return std::nullopt;
    std::optional<pid_t> player;
    if (row.playing) {
      player = play(run);
      if (!player) return std::nullopt;
    }
    const auto window =
        desk_.wait_for_window(static_cast<std::uint32_t>(run.child.pid()), "Quorin", 0ms);
    if (!window) return std::nullopt;
    Clock::time_point asked;
    switch (row.end) {
      case End::quit:
        if (!choose_quit(run, window->id, asked)) return std::nullopt;
        break;
      case End::close:
        asked = Clock::now();
        desk_.request_close(window->id);
        break;
      case End::signal:
        asked = Clock::now();
        ::kill(run.child.pid(), SIGTERM);
        break;
    }
    std::optional<Clock::time_point> player_ended;
    const auto deadline = asked + 30s;
    while (!run.child.exit_code() && Clock::now() < deadline) {
      if (player && !player_ended && process_ended(*player)) player_ended = Clock::now();
      std::this_thread::sleep_for(1ms);
    }
    const auto ended = Clock::now();
    if (run.child.exit_code() != 0) return std::nullopt;
    if (run.child.err().find("did not close its storage in time") != std::string::npos) {
      std::fprintf(stderr, "%s: the storage wait ran out\n", row.name);
    }
    return std::pair{milliseconds(ended - asked),
                     player_ended ? milliseconds(ended - *player_ended) : 0.0};
  }

 private:
  static void clear_session_entry() {
    auto entry =
        quorin::platform::open_credential_entry("com.tessaly.quorin", "fixture-client-session");
    if (entry) entry->clear();
  }

  // The page's calls are answered: its listeners are in place.
  static bool answers(const QuorinWindow& run) {
    return run.shell_until(
               "__QUORIN__.core.invoke('games_status').then(function () {"
               " return true; })",
               true) == true;
  }

  // Play from the page; the player's process id once it reports ready over the stage.
  std::optional<pid_t> play(const QuorinWindow& run) {
    run.invoke("games_play");
    const fs::path status = server_.folder() / "data" / "run" / "status.json";
    XWindow player = 0;
    const bool ready = wait_until(
        [&] {
          player = desk_.mapped_window_named("quorin-player");
          return player != 0 &&
                 quorin::testing::read_file(status).find("\"ready\"") != std::string::npos;
        },
        30s);
    const auto found = ready ? desk_.find(player) : std::nullopt;
    if (!found || !found->pid) return std::nullopt;
    return static_cast<pid_t>(*found->pid);
  }

  // Quorin > Quit with the keyboard, as a person on Linux does; true once Return was pressed,
  // `asked` then the moment it was.
  bool choose_quit(const QuorinWindow& run, XWindow window, Clock::time_point& asked) {
    desk_.focus(window);
    if (!wait_until([&] { return desk_.focused() == window; }, 5s)) return false;
    const auto pid = static_cast<std::uint32_t>(run.child.pid());
    desk_.tap({"Alt_L", "Down"});
    if (!wait_until([&] { return desk_.popups_of(pid).size() == 1; }, 5s)) return false;
    std::this_thread::sleep_for(300ms);  // drawn and taking keys
    desk_.keys({"Up"});
    std::this_thread::sleep_for(300ms);
    asked = Clock::now();
    desk_.keys({"Return"});
    return true;
  }

  DesktopSession session_{{.width = 1600, .height = 1000, .own_bus = false}};
  Desk desk_;
  quorin::testing::FixtureServer server_{{{}, std::chrono::seconds(1800)}};
};

}  // namespace

int main() {
  Bench bench;
  if (!bench.prepare()) {
    std::fprintf(stderr, "the desktop, the fixture server or the room could not be prepared\n");
    return 1;
  }
  const Row rows[] = {
      {"quit_idle", End::quit, false},     {"close_idle", End::close, false},
      {"signal_idle", End::signal, false}, {"quit_playing", End::quit, true},
      {"close_playing", End::close, true}, {"signal_playing", End::signal, true},
  };
  for (const Row& row : rows) {
    std::vector<double> from_request;
    std::vector<double> from_player;
    for (int round = 0; round < kRounds; ++round) {
      const auto times = bench.run(row);
      if (!times) {
        std::fprintf(stderr, "%s: the run did not end with 0\n", row.name);
        return 1;
      }
      from_request.push_back(times->first);
      from_player.push_back(times->second);
    }
    const double longest = *std::max_element(from_request.begin(), from_request.end());
    if (row.playing) {
      std::printf(
          "%-15s from the request: median %7.1f ms, longest %7.1f ms; from the player's exit: "
          "median %7.1f ms\n",
          row.name, median(from_request), longest, median(from_player));
    } else {
      std::printf("%-15s from the request: median %7.1f ms, longest %7.1f ms\n", row.name,
                  median(from_request), longest);
    }
  }
  return 0;
}
