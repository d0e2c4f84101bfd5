/*
 * Answers the requests of one or more HTTP listeners from scripts or from registered routes, and
 * logs them for the tests. Every listener passes its requests to dispatch, which looks for a
 * scripted answer first, then an exact route, then a pattern. The control routes fill the script
 * queues, read and clear the log, release held answers and stop the server. Handlers run on
 * several threads: mutex_ guards the log, the scripts, releases_ and ending_, but the route tables
 * are read without it, so routes must be added before requests arrive.
 */
#include "fixture_service.h"

#include <thread>

#include "file_answers.h"

namespace quorin::fixture {
namespace {

// Null marks an absent header, so a test can tell it from one sent empty.
Json header_or_null(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return nullptr;
  return request.get_header_value(name);
}

// Names and values are joined as httplib parsed them, without encoding them again, so the text can
// differ from the query that was sent.
std::string query_text(const httplib::Request& request) {
  std::string text;
  for (const auto& [name, value] : request.params) {
    if (!text.empty()) text += '&';
    text += name + "=" + value;
  }
  return text;
}

// Bytes written as pairs of hexadecimal digits, for bodies that are not text.
std::string from_hex(const std::string& hex) {
  std::string bytes;
  // Takes whole pairs only: "4a4b5" gives the two bytes 0x4A and 0x4B, and the last digit is
  // dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace

Json request_json(const httplib::Request& request) {
  // Without exceptions, a broken body gives a discarded value, which fails the caller's is_object
  // check.
  return Json::parse(request.body, nullptr, false);
}

void answer_json(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

FixtureService::FixtureService(httplib::Server& server, std::string origin,
                               std::filesystem::path folder)
    : server_(server), origin_(std::move(origin)), folder_(std::move(folder)) {
  // Only this first server gets the control routes; those from add_listener refuse their paths.
  serve(server_, true);
  add_control_routes();
}

void FixtureService::add_listener(httplib::Server& listener) {
  serve(listener, false);
}

void FixtureService::serve(httplib::Server& listener, bool with_control) {
  // Captures this, so the service must outlive the listeners' last request.
  const Handler dispatch = [this, with_control](const httplib::Request& request,
                                                httplib::Response& response) {
    this->dispatch(request, response, with_control);
  };
  listener.Get(".*", dispatch);
  listener.Post(".*", dispatch);
  listener.Put(".*", dispatch);
  listener.Delete(".*", dispatch);
}

void FixtureService::add_route(const std::string& method, const std::string& path,
                               Handler handler) {
  // A second handler for the same method and path replaces the first.
  routes_[{method, path}] = std::move(handler);
}

void FixtureService::add_pattern_route(const std::string& method, const std::string& pattern,
                                       Handler handler) {
  pattern_routes_.emplace_back(method, std::regex(pattern), std::move(handler));
}

void FixtureService::dispatch(const httplib::Request& request, httplib::Response& response,
                              bool with_control) {
  const bool control = with_control && request.path.starts_with("/control/");
  // Control requests stay out of the log, so a test sees only its application's traffic. On a
  // listener without control, a "/control/" path is logged and then gets a 404 before scripts and
  // routes are tried.
  if (!control) {
    std::lock_guard lock(mutex_);
    log_.push_back({{"method", request.method},
                    {"path", request.path},
                    {"query", query_text(request)},
                    {"host", header_or_null(request, "Host")},
                    {"authorization", header_or_null(request, "Authorization")},
                    {"account", header_or_null(request, "X-Quorin-Account")},
                    {"accept", header_or_null(request, "Accept")},
                    {"contentType", header_or_null(request, "Content-Type")},
                    {"cookie", header_or_null(request, "Cookie")},
                    {"origin", header_or_null(request, "Origin")},
                    {"secFetchSite", header_or_null(request, "Sec-Fetch-Site")},
                    {"userAgent", header_or_null(request, "User-Agent")},
                    {"body", request.body}});
  }
  if (!with_control && request.path.starts_with("/control/")) {
    answer_json(response, 404, {{"error", "Nothing here."}});
    return;
  }
  ScriptedAnswer scripted;
  // Scripts come before routes, so a test can make a working route fail for a while. The waiting
  // happens here, after take_scripted has let go of the mutex.
  if (!control && take_scripted(request.method, request.path, scripted)) {
    wait_before(scripted);
    give(scripted, response);
    return;
  }
  if (auto route = routes_.find({request.method, request.path}); route != routes_.end()) {
    route->second(request, response);
    return;
  }
  // Patterns are tried in the order they were added, and the first that matches the whole path
  // wins.
  for (const auto& [method, pattern, handler] : pattern_routes_) {
    if (method == request.method && std::regex_match(request.path, pattern)) {
      handler(request, response);
      return;
    }
  }
  answer_json(response, 404, {{"error", "Nothing here."}});
}

bool FixtureService::take_scripted(const std::string& method, const std::string& path,
                                   ScriptedAnswer& answer) {
  std::lock_guard lock(mutex_);
  auto found = scripts_.find({method, path});
  if (found == scripts_.end() || found->second.empty()) return false;
  ScriptedAnswer& next = found->second.front();
  // Copied before the pop, which ends the life of what `next` refers to.
  answer = next;
  // An answer with 2 times is given twice and then dropped, and the next in the queue takes over.
  // With 0 it is never dropped, so those queued behind it wait until the scripts are cleared.
  if (next.times > 0 && --next.times == 0) found->second.pop_front();
  return true;
}

void FixtureService::end_waits() {
  {
    // The flag changes under the mutex, so a thread that has just tested it and is about to sleep
    // cannot miss the notification.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  waits_changed_.notify_all();
}

bool FixtureService::stopping() {
  std::lock_guard lock(mutex_);
  return ending_;
}

void FixtureService::wait_unless_ending(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The condition guards against spurious wake-ups, and returns at once when the end has already
  // begun.
  waits_changed_.wait_for(lock, limit, [this] { return ending_; });
}

void FixtureService::wait_before(const ScriptedAnswer& answer) {
  std::unique_lock lock(mutex_);
  if (answer.delay.count() > 0) {
    waits_changed_.wait_for(lock, answer.delay, [this] { return ending_; });
  }
  // The delay runs first, then the hold. Releases are counted, so one sent before the answer is
  // held is not lost, and each lets a single held answer go. At the end all go without using one
  // up. The wait gives up the mutex meanwhile, so other requests carry on.
  if (answer.hold) {
    waits_changed_.wait(lock, [this] { return ending_ || releases_ > 0; });
    if (!ending_) --releases_;
  }
}

void FixtureService::give(const ScriptedAnswer& answer, httplib::Response& response) {
  std::string body = answer.body;
  // A body file takes the place of the scripted body; one that cannot be read gives an empty body,
  // not an error.
  if (!answer.body_file.empty()) body = read_whole_file(folder_ / answer.body_file).value_or("");
  // Spaces after a JSON value keep it valid: "{}" padded to 10 gets 8 of them. A body already long
  // enough is left alone.
  if (body.size() < answer.pad_to) body.append(answer.pad_to - body.size(), ' ');
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  // Pacing is decided before cutting, so `cut` has no effect on an answer with a chunk size or
  // chunked encoding.
  if (answer.chunk_bytes > 0 || answer.chunked) {
    give_paced(std::move(body), answer.content_type, answer.chunk_bytes, answer.chunk_delay,
               answer.chunked, response, [this] { return stopping(); });
    return;
  }
  if (!answer.cut) {
    response.set_content(body, answer.content_type);
    return;
  }
  // The head promises the whole body; half of it goes out before the connection is closed.
  const std::size_t half = body.size() / 2;
  response.set_content_provider(
      body.size(), answer.content_type,
      [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < half) sink.write(body.data() + offset, half - offset);
        // False makes httplib give up the answer and close the connection. A body of 9 bytes is
        // announced as 9, and 4 are sent.
        return false;
      });
}

void FixtureService::add_control_routes() {
  add_route("POST", "/control/script", [this](const httplib::Request& request,
                                              httplib::Response& response) {
    const Json spec = request_json(request);
    if (!spec.is_object() || !spec.contains("method") || !spec.contains("path")) {
      answer_json(response, 400, {{"error", "A script needs a method and a path."}});
      return;
    }
    ScriptedAnswer answer;
    answer.status = spec.value("status", 200);
    // The first of "json", "bodyHex" and "body" that is present wins; with none of them the body
    // is empty.
    if (spec.contains("json")) {
      answer.body = spec["json"].dump();
    } else if (spec.contains("bodyHex")) {
      answer.body = from_hex(spec["bodyHex"].get<std::string>());
    } else {
      answer.body = spec.value("body", std::string());
    }
    answer.content_type = spec.value("contentType", std::string("application/json"));
    if (spec.contains("headers") && spec["headers"].is_object()) {
      for (const auto& [name, value] : spec["headers"].items()) {
        answer.headers.emplace_back(name, value.get<std::string>());
      }
    }
    answer.pad_to = spec.value("padTo", std::size_t{0});
    answer.cut = spec.value("cut", false);
    answer.delay = std::chrono::milliseconds(spec.value("delayMs", 0));
    answer.hold = spec.value("hold", false);
    answer.times = spec.value("times", 1);
    answer.body_file = spec.value("bodyFile", std::string());
    answer.chunk_bytes = spec.value("chunkBytes", std::size_t{0});
    answer.chunk_delay = std::chrono::milliseconds(spec.value("chunkDelayMs", 0));
    answer.chunked = spec.value("chunked", false);
    // Taken only once the answer is complete. Scripts for the same method and path queue up and
    // are given in the order they came.
    std::lock_guard lock(mutex_);
    scripts_[{spec["method"].get<std::string>(), spec["path"].get<std::string>()}].push_back(
        answer);
    answer_json(response, 200, Json::object());
  });
  add_route("DELETE", "/control/script", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    scripts_.clear();
    answer_json(response, 200, Json::object());
  });
  add_route("GET", "/control/requests", [this](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    answer_json(response, 200, log_);
  });
  add_route("DELETE", "/control/requests",
            [this](const httplib::Request&, httplib::Response& response) {
              std::lock_guard lock(mutex_);
              log_ = Json::array();
              answer_json(response, 200, Json::object());
            });
  add_route("POST", "/control/release",
            [this](const httplib::Request&, httplib::Response& response) {
              {
                std::lock_guard lock(mutex_);
                ++releases_;
              }
              // Wakes all waiters, because delayed and held answers share this condition: a single
              // wake-up could go to a delayed one and leave the held one asleep.
              waits_changed_.notify_all();
              answer_json(response, 200, Json::object());
            });
  add_route("POST", "/control/stop", [this](const httplib::Request&, httplib::Response& response) {
    // Comes before the stop, which waits for running handlers and would otherwise hang on a held
    // answer.
    end_waits();
    answer_json(response, 200, Json::object());
    // Stopping waits for the running handlers, this one included: from another thread.
    std::thread([this] { server_.stop(); }).detach();
  });
}

}  // namespace quorin::fixture
