// The web engine's remote-debugging endpoint on 127.0.0.1, as the application opens it when
// fixture.json names a debugging port: the list of pages, and scripts run in a page's main
// world through the DevTools protocol (a small WebSocket client of our own).
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorin::desktop_testing {

using namespace std::chrono_literals;

struct DevToolsPage {
  std::string id;
  std::string title;
  std::string url;
  std::string socket_path;  // "/devtools/page/{id}"
};

// A free port on 127.0.0.1 for the debugging endpoint.
std::uint16_t free_port();

// GET /json/list: every page, or none while the endpoint does not answer.
std::optional<std::vector<DevToolsPage>> list_pages(std::uint16_t port);

// Waits until a page whose address starts with `prefix` is listed.
std::optional<DevToolsPage> wait_for_page(std::uint16_t port, const std::string& prefix,
                                          std::chrono::milliseconds limit = 30s);

// Evaluates `expression` in the page's main world (a promise is awaited) and answers its value
// by value; none when the page did not answer or the script threw.
std::optional<nlohmann::json> evaluate(std::uint16_t port, const DevToolsPage& page,
                                       const std::string& expression,
                                       std::chrono::milliseconds limit = 20s);

// Evaluates until the value is `expected`; the last value otherwise.
nlohmann::json evaluate_until(std::uint16_t port, const DevToolsPage& page,
                              const std::string& expression, const nlohmann::json& expected,
                              std::chrono::milliseconds limit = 20s);

}  // namespace quorin::desktop_testing
