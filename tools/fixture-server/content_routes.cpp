/*
 * Serves published packs from a folder tree to signed-in accounts. add_content_routes hangs two
 * patterns on the service, and both lead to one shared ContentService. Each handler first lets
 * authorised check the session and the account, then takes the names out of the path with a regex
 * and reads from disk, so nothing is kept between requests. The handlers are const and only read
 * the options, so they take no lock.
 */
#include "content_routes.h"

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <utility>

#include "file_answers.h"

namespace quorin::fixture {
namespace {

namespace fs = std::filesystem;

// Here the parts of the path are captured; the patterns in add_content_routes accept the same
// paths without capturing.
const std::regex kLatestPath("/quorin/client/api/games/([^/]+)/latest");
const std::regex kPackPath("/quorin/client/api/games/([^/]+)/([0-9]+)/([^/]+)");

// A path segment that stays inside its folder.
bool is_plain_name(const std::string& name) {
  // The leading dot rules out "." and "..", and a backslash separates folders on Windows. A
  // forward slash needs no test, because the path patterns already keep it out of a segment.
  return !name.empty() && name.front() != '.' && name.find('\\') == std::string::npos;
}

std::optional<std::uint64_t> version_number(const std::string& name) {
  // The largest number of 19 digits, 9999999999999999999, is still below 2^64 (about 1.8e19), so
  // the sum below cannot overflow. A limit of 20 digits would let it wrap.
  if (name.empty() || name.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

class ContentService {
 public:
  explicit ContentService(ContentOptions options) : options_(std::move(options)) {}

  // True when the request may download; otherwise the answer is given.
  bool authorised(const httplib::Request& request, httplib::Response& response) const {
    const std::string header = request.get_header_value("Authorization");
    // "Bearer " is 7 characters long, so substr(7) is the bare token. An absent header reads as
    // empty text, lacks the prefix and ends in the 401 below.
    const std::optional<std::string> account =
        header.starts_with("Bearer ") ? options_.sessions(header.substr(7)) : std::nullopt;
    if (!account) {
      answer_json(response, 401, {{"error", "Sign in again."}});
      return false;
    }
    // Presence is tested apart from the value, since an absent header also reads as empty text.
    if (!request.has_header("X-Quorin-Account") ||
        request.get_header_value("X-Quorin-Account") != *account) {
      answer_json(response, 403, {{"error", "This account may not download here."}});
      return false;
    }
    return true;
  }

  void latest(const httplib::Request& request, httplib::Response& response) const {
    if (!authorised(request, response)) return;
    std::smatch match;
    // The result needs no check: dispatch calls this handler only for a path that the same pattern
    // has matched in full.
    std::regex_match(request.path, match, kLatestPath);
    const std::string game = match[1];
    std::optional<std::uint64_t> newest;
    fs::path newest_folder;
    std::error_code error;
    const fs::path games = options_.content / game;
    // With an error code, a missing folder is simply "not a directory" instead of an exception,
    // and the request ends in the 404 below.
    if (is_plain_name(game) && fs::is_directory(games, error)) {
      for (const auto& entry : fs::directory_iterator(games, error)) {
        const auto version = version_number(entry.path().filename().string());
        // A folder counts only if its name is a number and it holds an envelope.json. With 3
        // complete and 4 still without its envelope, 3 stays the newest.
        if (!version || !fs::exists(entry.path() / "envelope.json", error)) continue;
        // Compared as numbers: 10 beats 9, although "10" sorts before "9" as text.
        if (!newest || *version > *newest) {
          newest = version;
          newest_folder = entry.path();
        }
      }
    }
    const auto envelope = newest ? read_whole_file(newest_folder / "envelope.json") : std::nullopt;
    if (!envelope) {
      answer_json(response, 404, {{"error", "Nothing is published for this game."}});
      return;
    }
    response.status = 200;
    response.set_content(*envelope, "application/json");
  }

  void download(const httplib::Request& request, httplib::Response& response) const {
    if (!authorised(request, response)) return;
    std::smatch match;
    std::regex_match(request.path, match, kPackPath);
    const std::string game = match[1];
    const std::string version = match[2];
    const std::string file = match[3];
    std::optional<std::string> bytes;
    // The version is not tested here because kPackPath lets only digits through.
    if (is_plain_name(game) && is_plain_name(file)) {
      bytes = read_whole_file(options_.content / game / version / file);
    }
    if (!bytes) {
      answer_json(response, 404, {{"error", "No such pack file."}});
      return;
    }
    response.status = 200;
    // Moved, not copied: set_content would copy the whole pack once more.
    response.body = std::move(*bytes);
    // Set by hand, since the body did not go through set_content, which would have set the type.
    response.set_header("Content-Type", "application/octet-stream");
  }

 private:
  ContentOptions options_;
};

}  // namespace

void add_content_routes(FixtureService& service, ContentOptions options) {
  // Both route handlers hold this pointer, so the service lives as long as the routes do.
  auto content = std::make_shared<ContentService>(std::move(options));
  service.add_pattern_route(
      "GET", "/quorin/client/api/games/[^/]+/latest",
      [content](const httplib::Request& request, httplib::Response& response) {
        content->latest(request, response);
      });
  service.add_pattern_route(
      "GET", "/quorin/client/api/games/[^/]+/[0-9]+/[^/]+",
      [content](const httplib::Request& request, httplib::Response& response) {
        content->download(request, response);
      });
}

}  // namespace quorin::fixture
