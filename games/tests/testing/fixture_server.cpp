/*
 * Runs the fixture server as a child process and talks to it through libcurl. The constructor
 * forks, executes the server and reads its port from the child's standard output; pid_ and port_
 * then serve the other methods, so a failed start leaves them little to work with. The control
 * helpers go through request() to send(), which trusts the certificate in the server's folder and
 * gives back a status and JSON, while website_cookie() makes a transfer of its own. stop() asks,
 * waits and, if need be, kills; it also runs after a missing port and from the destructor.
 */
#include "testing/fixture_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace quorin::testing {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Serves as both body and header callback; `user` must point to a std::string. Returning fewer
// bytes than were given would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Reads the port line from the server's output within `limit`; 0 when it does not come.
std::uint16_t read_port(int fd, std::chrono::milliseconds limit) {
  // The line may arrive in pieces, such as "543" and then "21" with the newline, so they are
  // gathered under one deadline.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) return 0;
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // A read of 0 is the end of the pipe: a child that exits without naming a port ends the wait
    // at once.
    if (got <= 0) return 0;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  const unsigned long port = std::strtoul(line.c_str(), nullptr, 10);
  // Text without a leading number gives 0, and a value such as 70000 is refused before the cast
  // could cut it to 4464.
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

FixtureServer::FixtureServer(FixtureServerOptions options) {
  std::vector<std::string> arguments = {QUORIN_FIXTURE_SERVER, "--folder", folder_.path().string(),
                                        "--lifetime", std::to_string(options.lifetime.count())};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  // argv points into the strings of `arguments`, which must not change from here on. It is built
  // before the fork because allocating is not async-signal-safe.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int output[2];
  // Both ends close on exec; the copy that dup2 makes as standard output does not inherit the flag
  // and stays open in the server.
  if (pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe for the fixture server";
    return;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no signal would come; a changed parent id
    // reveals that case.
    if (getppid() != parent) _exit(127);
    dup2(output[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this end left open, the parent itself would keep the pipe alive and read_port could not
  // see its end.
  close(output[1]);
  if (child < 0) {
    close(output[0]);
    ADD_FAILURE() << "could not start the fixture server";
    return;
  }
  // Set before the port is read, so that stop() can end a child that started but named no port.
  pid_ = child;
  port_ = read_port(output[0], std::chrono::seconds(10));
  close(output[0]);
  if (port_ == 0) {
    ADD_FAILURE() << "the fixture server " << QUORIN_FIXTURE_SERVER << " did not say its port";
    stop();
  }
}

FixtureServer::~FixtureServer() {
  stop();
}

std::string FixtureServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::string FixtureServer::certificate() const {
  return read_file(folder() / "fixture-cert.pem");
}

games::Fixture FixtureServer::endpoints() const {
  games::Fixture fixture;
  fixture.origin = origin();
  fixture.content = origin() + "/quorin/client/api/";
  fixture.certificate = certificate();
  return fixture;
}

std::string FixtureServer::website() const {
  // This parse does not throw: broken JSON gives a discarded value, which is no object, and so an
  // empty address.
  const auto fixture = nlohmann::json::parse(read_file(folder() / "fixture.json"), nullptr, false);
  if (!fixture.is_object() || !fixture.contains("website")) return {};
  return fixture["website"].get<std::string>();
}

std::string FixtureServer::website_http() const {
  const ControlAnswer answer = request("GET", "/control/website");
  return answer.body.is_object() ? answer.body.value("http", std::string()) : std::string();
}

std::string FixtureServer::website_https() const {
  const ControlAnswer answer = request("GET", "/control/website");
  return answer.body.is_object() ? answer.body.value("https", std::string()) : std::string();
}

void FixtureServer::close_website() const {
  EXPECT_EQ(request("POST", "/control/website/close").status, 200);
}

std::string FixtureServer::website_cookie(const std::string& query) const {
  std::string address = website_http();
  // The login path starts at the root of the listener, so the address is first cut back to scheme,
  // host and port.
  address.resize(address.find("/quorin/"));
  address += "/cdn-cgi/access/login?" + query;
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  std::string head;
  std::string body;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  // libcurl follows no redirect unless told to, so `head` holds the headers of the login's own
  // answer.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(h);
  EXPECT_EQ(code, CURLE_OK) << address;
  const std::string marker = "Set-Cookie: ";
  const auto at = head.find(marker);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no session cookie from " << address;
    return {};
  }
  const auto start = at + marker.size();
  // Keeps the name and value without the attributes: "Set-Cookie: a=1; Path=/" gives "a=1".
  return head.substr(start, head.find_first_of(";\r\n", start) - start);
}

ControlAnswer FixtureServer::request(const std::string& method, const std::string& path,
                                     const nlohmann::json& body) const {
  return send(method, path, body, true);
}

// Gives status 0 and a null body when nothing was sent or the transfer failed; `report_failure`
// decides whether a failed transfer also fails the test.
ControlAnswer FixtureServer::send(const std::string& method, const std::string& path,
                                  const nlohmann::json& body, bool report_failure) const {
  ControlAnswer answer;
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle || !running()) return answer;
  const std::string url = origin() + path;
  const std::string pem = certificate();
  // A null body goes out as an empty JSON object, except with GET, which sends no body.
  const std::string text = body.is_null() ? std::string("{}") : body.dump();
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  std::string received;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Drops libcurl's default certificate file and, next, its folder, so that trust comes from the
  // blob below.
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  // The server may be started with names other than 127.0.0.1 to test host checks; its control
  // interface is still reached through its own certificate.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    // libcurl does not copy these bytes, so `text` has to live until the transfer is done.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.c_str());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (report_failure) ADD_FAILURE() << method << " " << path << ": " << curl_easy_strerror(code);
    return answer;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = nlohmann::json::parse(received, nullptr, false);
  // An empty body fails to parse too; both cases become null, which callers sort out with
  // is_object() or is_array().
  if (answer.body.is_discarded()) answer.body = nullptr;
  return answer;
}

void FixtureServer::script(const nlohmann::json& answer) const {
  EXPECT_EQ(request("POST", "/control/script", answer).status, 200) << answer.dump();
}

void FixtureServer::release() const {
  EXPECT_EQ(request("POST", "/control/release").status, 200);
}

std::vector<nlohmann::json> FixtureServer::requests() const {
  const ControlAnswer answer = request("GET", "/control/requests");
  std::vector<nlohmann::json> log;
  if (answer.body.is_array()) {
    for (const auto& entry : answer.body) log.push_back(entry);
  }
  return log;
}

void FixtureServer::clear_requests() const {
  EXPECT_EQ(request("DELETE", "/control/requests").status, 200);
}

void FixtureServer::approve(const std::string& code, const nlohmann::json& account) const {
  nlohmann::json body = account;
  // Written last, so `code` wins over a member of that name in `account`.
  body["code"] = code;
  EXPECT_EQ(request("POST", "/control/approve", body).status, 200) << code;
}

std::string FixtureServer::add_session(const nlohmann::json& account) const {
  const ControlAnswer answer = request("POST", "/control/sessions", account);
  EXPECT_EQ(answer.status, 200);
  return answer.body.is_object() ? answer.body.value("token", std::string()) : std::string();
}

std::vector<std::string> FixtureServer::link_codes() const {
  const ControlAnswer answer = request("GET", "/control/links");
  std::vector<std::string> codes;
  if (answer.body.is_array()) {
    for (const auto& link : answer.body) codes.push_back(link.value("code", std::string()));
  }
  return codes;
}

void FixtureServer::stop() {
  if (pid_ <= 0) return;
  // Asked first; a server that does not end soon is killed.
  if (port_ != 0) static_cast<void>(send("POST", "/control/stop", nullptr, false));
  // These three seconds start after the request, which has its own limit of ten.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  // waitpid gives 0 only while the child runs; its pid, once reaped, or an error ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be ignored, so this waits without a limit and reaps the child.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Makes running() false and lets a second stop(), such as the destructor's, return at once.
  pid_ = -1;
}

void edit_fixture(const FixtureServer& server, const nlohmann::json& members) {
  const auto path = server.folder() / "fixture.json";
  // ordered_json keeps the file's member order, where plain json would sort the keys.
  nlohmann::ordered_json fixture = nlohmann::ordered_json::parse(read_file(path), nullptr, false);
  // Leaves only this function: a broken file stays as it is, and the caller goes on with the
  // failure recorded.
  ASSERT_TRUE(fixture.is_object());
  for (const auto& [key, value] : members.items()) {
    if (value.is_null()) {
      // Erasing a name that the file does not have changes nothing.
      fixture.erase(key);
    } else {
      fixture[key] = value;
    }
  }
  write_file(path, fixture.dump(2) + "\n");
}

}  // namespace quorin::testing
