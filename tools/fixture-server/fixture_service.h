// The part of the fixture server that every interface shares: its own routing, the request log,
// scripted next answers per route, and the control interface under "/control/" that tests use
// to script answers, read the log and stop the server.
//
// Control interface (JSON bodies):
//   POST   /control/script    {"method","path","status","body" (text), "json" (a value) or
//                              "bodyHex" (bytes as hexadecimal digits),
//                              "contentType","headers":{name:value},"padTo" (pad the body with
//                              spaces to this many bytes),"cut" (send the head and half the body,
//                              then close),"delayMs","hold" (true: kept back until a release),
//                              "times" (answers to give; 0: until cleared),
//                              "bodyFile" (a file of the server's folder as the body),
//                              "chunkBytes" + "chunkDelayMs" (the body paced: that many bytes,
//                              then that pause), "chunked" (no Content-Length)}
//   DELETE /control/script    forget every scripted answer
//   POST   /control/release   lets one held answer go out; with none held yet, the next one
//   GET    /control/requests  the log: [{"method","path","query","host","authorization","account",
//                              "accept","contentType","cookie","origin","secFetchSite",
//                              "userAgent","body"}], null for an absent header
//   DELETE /control/requests  empty the log
//   POST   /control/stop      stop the server
// Further listeners (the fixture website) share the routes, the scripted answers and the log, but
// not the control interface, which answers only on the listener the service was made with.
// A scripted answer for a route is given before the route's own behaviour, in the order scripted.
// Held and delayed answers go out at once when the server stops, so that stopping never waits
// for them.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace quorin::fixture {

using Json = nlohmann::json;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// The body of a request read as JSON; a discarded value when it is not JSON.
Json request_json(const httplib::Request& request);

// Answers with `status` and `body` written compactly as application/json.
void answer_json(httplib::Response& response, int status, const Json& body);

class FixtureService {
 public:
  // `folder` is the server's folder, from which "bodyFile" is read.
  FixtureService(httplib::Server& server, std::string origin, std::filesystem::path folder);

  const std::string& origin() const { return origin_; }

  // A route for one method and one exact path.
  void add_route(const std::string& method, const std::string& path, Handler handler);
  // A route for one method and every path that `pattern` matches whole; exact routes go first.
  void add_pattern_route(const std::string& method, const std::string& pattern, Handler handler);

  // Serves the same routes on `listener` too, without the control interface.
  void add_listener(httplib::Server& listener);

  // Ends every wait of a held or delayed answer, now and later: called before the server stops.
  void end_waits();
  // Waits `limit`, or less once the server is stopping; for routes that answer slowly.
  void wait_unless_ending(std::chrono::milliseconds limit);

 private:
  struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t pad_to = 0;
    bool cut = false;
    std::chrono::milliseconds delay{0};
    bool hold = false;
    int times = 1;
    std::filesystem::path body_file;  // read when the answer is given; empty: `body`
    std::size_t chunk_bytes = 0;      // 0: the body in one piece
    std::chrono::milliseconds chunk_delay{0};
    bool chunked = false;
  };

  void dispatch(const httplib::Request& request, httplib::Response& response, bool with_control);
  void serve(httplib::Server& listener, bool with_control);
  bool take_scripted(const std::string& method, const std::string& path, ScriptedAnswer& answer);
  // Waits out the answer's delay and hold, unless the server is stopping.
  void wait_before(const ScriptedAnswer& answer);
  bool stopping();
  void give(const ScriptedAnswer& answer, httplib::Response& response);
  void add_control_routes();

  httplib::Server& server_;
  std::string origin_;
  std::filesystem::path folder_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<std::tuple<std::string, std::regex, Handler>> pattern_routes_;

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::deque<ScriptedAnswer>> scripts_;  // mutex_
  Json log_ = Json::array();                                                           // mutex_
  std::condition_variable waits_changed_;  // with mutex_: a release, or the server stopping
  int releases_ = 0;                       // mutex_: releases no held answer has taken yet
  bool ending_ = false;                    // mutex_
};

}  // namespace quorin::fixture
