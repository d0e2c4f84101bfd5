// The fixture server for one test: started in a temporary folder (which then holds fixture.json
// and fixture-cert.pem), reached through its control interface, stopped when the object goes.
// The server's routes and control interface are described in tools/fixture-server/.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quorin/games/fixture.h"
#include "testing/temp_folder.h"

namespace quorin::testing {

struct FixtureServerOptions {
  // Extra command-line options of the server, e.g. {"--names", "DNS:elsewhere.test"}.
  std::vector<std::string> arguments;
  // The server stops by itself after this long, whatever happens to the test.
  std::chrono::seconds lifetime{300};
};

struct ControlAnswer {
  long status = 0;
  nlohmann::json body;  // null when the body is empty or not JSON
};

class FixtureServer {
 public:
  // Starts the server and waits until it accepts connections; a failure is reported to the
  // test (ADD_FAILURE) and leaves running() false.
  explicit FixtureServer(FixtureServerOptions options = {});
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}", the service origin.
  std::string origin() const;
  // The folder given to the server: fixture.json, fixture-cert.pem.
  const std::filesystem::path& folder() const { return folder_.path(); }
  // The text of fixture-cert.pem.
  std::string certificate() const;
  // Fixture endpoints on this server: its origin, its content address and its certificate.
  games::Fixture endpoints() const;
  // The fixture website's address as fixture.json names it: "http://127.0.0.1:{port}/quorin/",
  // or its TLS listener's "https://..." when the server was started with {"--website", "https"}.
  std::string website() const;
  // The website's address on its plain-http and on its TLS listener.
  std::string website_http() const;
  std::string website_https() const;
  // Stops the website's listeners: later requests of a loaded page get no response.
  void close_website() const;
  // Signs in at the website's gateway with `query` ("id=...&email=..."[&waiting=...]) and
  // answers the session cookie as "name=value", for a browser that signed in earlier.
  std::string website_cookie(const std::string& query) const;

  // One request to the server, trusting its certificate; the body is sent as JSON unless null.
  ControlAnswer request(const std::string& method, const std::string& path,
                        const nlohmann::json& body = nullptr) const;

  // The next answer of a route: {"method","path","status",...} as the control interface takes it.
  void script(const nlohmann::json& answer) const;
  // Lets one answer scripted with "hold" go out; released before it arrives, it is not held.
  void release() const;
  // The request log, oldest first.
  std::vector<nlohmann::json> requests() const;
  void clear_requests() const;
  // Approves a device-link code for an account.
  void approve(const std::string& code, const nlohmann::json& account) const;
  // A session made without a device link; gives its token.
  std::string add_session(const nlohmann::json& account) const;
  // The codes of the device links whose token has not been collected, approved or not.
  std::vector<std::string> link_codes() const;

  // Stops the server and waits for it to end; a server already gone is no failure.
  void stop();

 private:
  ControlAnswer send(const std::string& method, const std::string& path, const nlohmann::json& body,
                     bool report_failure) const;

  TempFolder folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Sets members of the server's fixture.json (null removes one), the others kept in their order.
void edit_fixture(const FixtureServer& server, const nlohmann::json& members);

}  // namespace quorin::testing
