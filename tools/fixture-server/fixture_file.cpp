/*
 * Writes fixture.json at the start of a run and later adds the feed's address to it. Both ways end
 * in write_fixture_file, which gives the file its one form, and ordered_json keeps the members in
 * the order they were inserted. name_feed reads, checks, changes and writes under its lock;
 * write_fixture does not take that lock, so it has to come first.
 */
#include "fixture_file.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "file_answers.h"

namespace quorin::fixture {
namespace {

namespace fs = std::filesystem;

constexpr char kWouldInstall[] =
    "fixture.json's installUpdates is not false: a window given the feed would install its "
    "release, not rehearse it.";
constexpr char kUnreadable[] = "fixture.json cannot be read as a JSON object.";
constexpr char kUnwritable[] = "fixture.json cannot be written.";

fs::path fixture_path(const fs::path& folder) {
  return folder / "fixture.json";
}

// Through a file beside it, so that an application starting meanwhile reads the old fixture or the
// new one, never a part.
bool write_fixture_file(const fs::path& folder, const nlohmann::ordered_json& fixture) {
  const fs::path path = fixture_path(folder);
  fs::path partial = path;
  partial += ".partial";
  {
    // The inner scope closes the stream before the rename, because Windows does not rename a file
    // that is open this way.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << fixture.dump(2) << '\n';
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(partial, path, error);
  return !error;
}

}  // namespace

bool write_fixture(const fs::path& folder, const std::string& origin, const std::string& website) {
  nlohmann::ordered_json fixture;
  fixture["origin"] = origin;
  fixture["content"] = origin + "/quorin/client/api/";
  fixture["certificate"] = "fixture-cert.pem";
  fixture["website"] = website;
  fixture["data"] = (folder / "data").string();
  fixture["installUpdates"] = false;
  return write_fixture_file(folder, fixture);
}

std::optional<FeedNotNamed> name_feed(const fs::path& folder, const std::string& feed) {
  // Two edits at once would each write over the other's.
  static std::mutex editing;
  std::lock_guard lock(editing);
  const auto text = read_whole_file(fixture_path(folder));
  if (!text) return FeedNotNamed{false, kUnreadable};
  // Exceptions are off, so broken text gives a discarded value. That is no object either, and it
  // shares the answer for a file that holds, say, an array.
  auto fixture = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (!fixture.is_object()) return FeedNotNamed{false, kUnreadable};
  const auto install = fixture.find("installUpdates");
  // Only a literal false passes. A missing member is refused, and so are true, 0 and "false",
  // since JSON values of different types are not equal here.
  if (install == fixture.end() || *install != false) return FeedNotNamed{true, kWouldInstall};
  // An existing "updates" keeps its place and gets the new value; a new one goes to the end.
  fixture["updates"] = feed;
  if (!write_fixture_file(folder, fixture)) return FeedNotNamed{false, kUnwritable};
  return std::nullopt;
}

}  // namespace quorin::fixture
