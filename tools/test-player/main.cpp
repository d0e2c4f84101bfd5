// quorin-player, the stand-in: a small program that honours the player contract (command line,
// status.json, save.json, player.log) so that the library and the room can be tested without the
// game engine. What it does in a run comes from its pack's payload (behaviour.h, README.md).
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this variable itself.
extern char** environ;
#endif

#include <nlohmann/json.hpp>

#include "behaviour.h"
#include "command_line.h"
#include "player_window.h"
#include "quorin/platform/base64.h"

namespace quorin::test_player {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Exit codes for runs that fail on their own account. A pack's "exit" member may ask for the same
// numbers, so the log is what tells the two apart.
constexpr int kUsageError = 2;
constexpr int kPackError = 3;
constexpr int kBehaviourError = 4;
constexpr int kRunError = 5;

// The detour through char8_t makes the path read the bytes as UTF-8; on Windows a plain
// std::string would be taken in the system's code page.
fs::path path_of(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#if defined(_WIN32)
std::string utf8_of(const wchar_t* text, int length) {
  // A length of zero is an error for WideCharToMultiByte, so an empty text returns early. The
  // first call below measures and the second fills; the length excludes the NUL, so none ends up
  // in the result.
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

// Ignores main's argv, which arrives in the code page and can lose characters, and splits the wide
// command line again. The array is one allocation, released with LocalFree.
std::vector<std::string> own_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(utf8_of(wide[i], static_cast<int>(wcslen(wide[i]))));
  LocalFree(wide);
  return arguments;
}

std::vector<std::string> own_environment() {
  std::vector<std::string> variables;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of NUL-terminated entries closed by an empty one: A=1, B=2 and then an
  // empty entry give two variables.
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    variables.push_back(utf8_of(entry, static_cast<int>(wcslen(entry))));
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  return variables;
}
#else
std::vector<std::string> own_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

std::vector<std::string> own_environment() {
  std::vector<std::string> variables;
  // The array has no count; a null pointer marks its end.
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  return variables;
}
#endif

// player.log: the argv, the environment and the working folder first, then what happened.
class Log {
 public:
  // Without a path, or when the file cannot be opened, the stream stays closed and line() does
  // nothing, so callers need not check.
  explicit Log(const std::optional<std::string>& path) {
    if (path) out_.open(path_of(*path), std::ios::binary | std::ios::trunc);
  }
  void line(const std::string& text) {
    // Flushed line by line, because a run may end by being killed or by crashing, and then nothing
    // would flush the rest.
    if (out_.is_open()) out_ << text << '\n' << std::flush;
  }

 private:
  std::ofstream out_;
};

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces `path` whole: a temporary beside it, then a rename over it, so that a reader never
// sees a half-written file.
bool write_atomically(const fs::path& path, const std::string& bytes) {
  fs::path temporary = path;
  // Appended to the file name, so status.json becomes status.json.tmp in the same folder and the
  // rename stays within one file system.
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The flush brings out write errors while the target is still untouched. The enclosing block
    // then closes the stream before the rename, which Windows would refuse on a file still open
    // here.
    if (!out.flush()) return false;
  }
#if defined(_WIN32)
  return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
#endif
}

// The signed manifest beside the pack (a stored or staged version folder holds envelope.json).
json manifest_beside(const fs::path& pack) {
  // Two layers are parsed: the envelope is JSON whose "manifest" is Base64 text, and that text
  // decodes to JSON again. A failure at any step gives an empty object, so the run goes on without
  // a version and label from there.
  const auto envelope = read_bytes(pack.parent_path() / "envelope.json");
  if (!envelope) return json::object();
  // The false turns exceptions off: bad text gives a discarded value, which is not an object and
  // so fails the next check.
  const json parsed = json::parse(*envelope, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("manifest") || !parsed["manifest"].is_string()) {
    return json::object();
  }
  const auto manifest = platform::decode_base64(parsed["manifest"].get<std::string>());
  if (!manifest) return json::object();
  const json value = json::parse(*manifest, nullptr, false);
  return value.is_object() ? value : json::object();
}

// Accepts exactly three numbers, integers included; any other shape counts as no position.
std::optional<std::array<double, 3>> position_in(const json& save) {
  if (!save.is_object() || !save.contains("position")) return std::nullopt;
  const json& position = save["position"];
  if (!position.is_array() || position.size() != 3) return std::nullopt;
  std::array<double, 3> xyz{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!position[i].is_number()) return std::nullopt;
    xyz[i] = position[i].get<double>();
  }
  return xyz;
}

// A 1x1 PNG, for --quorin-screenshot=.
const unsigned char kScreenshot[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Does not return, so a run that comes here ends when something outside kills the process.
[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void crash() {
#if defined(_WIN32)
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
  // A core limit of zero keeps the crash from leaving a dump. Restoring the default action makes
  // the signal end the process, so a waiting parent sees a death by SIGSEGV.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
#endif
  // Reached just when the lines above did not end the process; a noreturn function must not fall
  // off its end.
  std::abort();
}

// One run from start to exit code, meant to be called once. It writes "starting", then the ready
// state, plays, saves and writes the last status, in that order; a hang or a failed window cuts
// the sequence short. The command line, behaviour and log are held by reference and must outlive
// it.
class Run {
 public:
  Run(const CommandLine& line, const Behaviour& behaviour, Log& log)
      : line_(line), behaviour_(behaviour), log_(log) {}

  int operator()() {
    const fs::path pack = path_of(line_.pack);
    const json manifest = manifest_beside(pack);
    // Looking up a missing key in a const object is undefined, hence the contains check first. The
    // expression yields a temporary, which the reference keeps alive.
    const json& version = manifest.contains("version") ? manifest["version"] : json();
    const json& label = manifest.contains("label") ? manifest["label"] : json();
    // The pack's own setting wins, then the manifest, then 0; the label below works alike and ends
    // at an empty text.
    version_ = behaviour_.version.value_or(
        version.is_number_unsigned() ? version.get<std::uint64_t>() : 0);
    label_ = behaviour_.label.value_or(label.is_string() ? label.get<std::string>() : "");

    const fs::path save_file = path_of(line_.save) / "save.json";
    json save = json::object();
    if (const auto bytes = read_bytes(save_file)) {
      const json existing = json::parse(*bytes, nullptr, false);
      // The old save is kept whole, so members other than position and runs survive the next
      // write. One that does not parse to an object is dropped and the run starts afresh.
      if (existing.is_object()) save = existing;
    }
    // First the save, then the pack's start, then the origin.
    position_ = position_in(save).value_or(behaviour_.start.value_or(std::array<double, 3>{}));
    log_.line("continuing from " + json(position_).dump());

    // An embedded run without autoplay has a window, which the room shows; the person leaves
    // the room by closing it.
    const bool windowed = line_.embed && !line_.headless && !line_.autoplay;
    const bool wants_window = windowed && behaviour_.window != WindowKind::none;
    // Written before any window is made, so a watcher has a status even if make_windows then fails
    // and the run ends without another.
    write_status("starting", 0, nullptr, nullptr);
    if (wants_window && !behaviour_.window_ms && !make_windows()) return kRunError;
    if (!behaviour_.ready) {
      log_.line("never ready");
      hang();
    }
    write_status(behaviour_.ready_state, behaviour_.frames, nullptr, nullptr);
    if (wants_window && behaviour_.window_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*behaviour_.window_ms));
      if (!make_windows()) return kRunError;
    }
    // The hang comes after the ready status, unlike the one above for a pack that never gets
    // ready.
    if (behaviour_.stop == Stop::hang) {
      log_.line("hanging");
      hang();
    }

    // Autoplay moves x by the given amount and goes straight on. A windowed run waits instead,
    // including one with window "none", which has nothing to close and so plays until it is
    // killed.
    if (line_.autoplay) {
      position_[0] += *line_.autoplay;
    } else if (windowed) {
      play_until_window_closed();
    }
    if (behaviour_.play_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.play_ms));
    if (behaviour_.play_until) {
      log_.line("playing until " + *behaviour_.play_until + " exists");
      std::error_code ignored;
      // An error while looking counts as not there yet, so the wait goes on.
      while (!fs::exists(path_of(*behaviour_.play_until), ignored)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (line_.screenshot) {
      write_atomically(path_of(*line_.screenshot),
                       std::string(std::begin(kScreenshot), std::end(kScreenshot)));
    }

    json saved = behaviour_.saved;
    json save_error = behaviour_.save_error;
    // The saved member steers more than the report: false also leaves save.json alone, while null
    // still writes it.
    if (behaviour_.save != "none" && saved != false) {
      // Cut off on purpose: these bytes go out as they are for "garbage", and the next run cannot
      // parse them.
      std::string bytes = "{\"position\": [garbage";
      if (behaviour_.save == "write") {
        // The offset stays out of position_: with x at 1.5 and an offset of 2, save.json says 3.5
        // and the last status 1.5.
        save["position"] = {position_[0] + behaviour_.save_offset, position_[1], position_[2]};
        // Looking up a missing member creates it as null, which is not a number, so the first save
        // counts 1; a stored 3 becomes 4.
        const json& runs = save["runs"];
        save["runs"] = (runs.is_number_unsigned() ? runs.get<std::uint64_t>() : 0) + 1;
        bytes = save.dump(2);
      }
      std::error_code ignored;
      fs::create_directories(save_file.parent_path(), ignored);
      if (!write_atomically(save_file, bytes)) {
        // A real failure overrides what the pack asked to have reported.
        saved = false;
        save_error = "could not write " + text_of(save_file);
      }
      log_.line("saved " + bytes);
    }
    if (behaviour_.status_text) {
      // The text goes out as it stands, without the extra and omit members being applied.
      write_raw_status(*behaviour_.status_text);
    } else {
      write_status(behaviour_.state, behaviour_.frames, saved, save_error);
    }

    // The crash follows the save and the last status, so the files on disk look finished although
    // the process dies.
    if (behaviour_.stop == Stop::crash) {
      log_.line("crashing");
      crash();
    }
    log_.line("exit " + std::to_string(behaviour_.exit));
    return behaviour_.exit;
  }

 private:
  // The decoy first when asked, then the window itself. False after a line in the log.
  bool make_windows() {
    std::string error;
    // Kept in a member because play_until_window_closed waits on it after this function has
    // returned.
    windows_ = PlayerWindows::open(error);
    if (windows_ == nullptr) {
      log_.line("no window: " + error);
      return false;
    }
    const Embedding& embed = *line_.embed;
    const WindowPlace place{embed.x, embed.y, embed.width, embed.height};
    if (behaviour_.decoy) {
      const auto decoy = windows_->make(place, 0, error);
      if (!decoy) {
        log_.line("no window: " + error);
        return false;
      }
      log_.line("decoy " + std::to_string(*decoy));
    }
    // An owner of 0 asks for a window without one, as the decoy above does.
    const std::int64_t owner = behaviour_.window == WindowKind::owned ? embed.wid : 0;
    window_ = windows_->make(place, owner, error);
    if (!window_) {
      log_.line("no window: " + error);
      return false;
    }
    log_.line("window " + std::to_string(*window_));
    return true;
  }

  void play_until_window_closed() {
    // No window here means the pack chose "none": a wanted window that could not be made has
    // already ended the run.
    if (!window_) {
      log_.line("playing until ended");
      hang();
    }
    log_.line("playing until the window is closed");
    // Destruction is not a request to close: such a run does not go on to save but stays alive
    // until it is killed.
    if (windows_->wait_for_close(*window_) == WindowEnd::destroyed) {
      log_.line("the window was destroyed; playing until ended");
      hang();
    }
    log_.line("asked to close");
    if (behaviour_.close_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(behaviour_.close_ms));
  }

  void write_status(const std::string& state, std::uint64_t frames, const json& saved,
                    const json& save_error) {
    json status = {
        {"contract", behaviour_.contract},
        {"state", state},
        {"pack", {{"version", version_}, {"label", label_}}},
        {"engine", "4.7 stand-in"},
        {"display", line_.headless ? "headless" : (line_.embed ? "embedded" : "window")},
        {"renderer", "none"},
        {"adapter", "stand-in"},
        {"position", position_},
        {"frames", frames},
        {"saved", saved},
        {"saveError", save_error},
    };
    // Extras go in after the regular members and can replace them; omit comes last and wins. With
    // extra {"frames": 5} the status says 5, and with "frames" also in omit it has no such key.
    for (const auto& [key, value] : behaviour_.extra.items()) status[key] = value;
    for (const std::string& key : behaviour_.omit) status.erase(key);
    write_raw_status(status.dump());
  }

  void write_raw_status(const std::string& text) {
    // Turns off the log line as well as the file, for the last raw status too.
    if (!behaviour_.status) return;
    log_.line("status " + text);
    // A failed write is just logged: the run and its exit code carry on as if it had worked.
    if (!write_atomically(path_of(line_.status), text)) log_.line("could not write the status");
  }

  const CommandLine& line_;
  const Behaviour& behaviour_;
  Log& log_;
  std::uint64_t version_ = 0;
  std::string label_;
  std::array<double, 3> position_{};
  std::unique_ptr<PlayerWindows> windows_;
  std::optional<std::uint64_t> window_;
};

int run(int argc, char** argv) {
  const std::vector<std::string> arguments = own_arguments(argc, argv);
  // The first argument is the program itself; the check for an empty list keeps begin() from
  // stepping past the end.
  const ParsedCommandLine parsed = parse_command_line(
      std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
  if (!parsed.command_line) {
    // Goes to stderr because the log's path was part of the command line that has just been
    // refused.
    std::fprintf(stderr, "quorin-player: %s\n", parsed.error.c_str());
    return kUsageError;
  }
  // Refers into parsed, which therefore has to live as long as the run.
  const CommandLine& line = *parsed.command_line;
  Log log(line.log_file);
  for (const std::string& argument : arguments) log.line("argv: " + argument);
  for (const std::string& variable : own_environment()) log.line("env: " + variable);
  std::error_code ignored;
  log.line("cwd: " + text_of(fs::current_path(ignored)));

  // Read before any status is written, so an unreadable pack or a bad payload shows up through the
  // log and the exit code alone.
  const auto pack = read_bytes(path_of(line.pack));
  if (!pack) {
    log.line("cannot read the pack " + line.pack);
    return kPackError;
  }
  const ReadBehaviour behaviour = read_behaviour(*pack);
  if (!behaviour.behaviour) {
    log.line(behaviour.error);
    return kBehaviourError;
  }
  try {
    return Run(line, *behaviour.behaviour, log)();
  } catch (const std::exception& error) {
    // Exceptions thrown during the run, such as the JSON library's when it dumps text that is not
    // valid UTF-8, end here as a log line and code 5 instead of looking like a crash.
    log.line(std::string("failed: ") + error.what());
    return kRunError;
  }
}

}  // namespace
}  // namespace quorin::test_player

int main(int argc, char** argv) {
  return quorin::test_player::run(argc, argv);
}
