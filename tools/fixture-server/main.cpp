// quorin-fixture-server: a real local HTTPS service for tests and the main job.
//
//   quorin-fixture-server --folder DIR [--lifetime SECONDS] [--names SANS] [--poll-seconds N]
//                         [--website http|https]
//
// Binds 127.0.0.1 on an ephemeral port, makes a fresh self-signed certificate (subject
// alternative names SANS, by default "IP:127.0.0.1,DNS:localhost"), writes it as
// DIR/fixture-cert.pem together with DIR/fixture.json, prints the port on a line of its own once
// it accepts connections, and stops after SECONDS (default 900) or on POST /control/stop.
// Packs published on its content server are read from DIR/content (content_routes.h), releases
// of the application from DIR/updates (update_routes.h).
// The fixture website (website_routes.h) listens on two more ports of 127.0.0.1, plain http and
// TLS with the same certificate; fixture.json's "website" names the one --website chooses
// (default http).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "content_routes.h"
#include "fixture_certificate.h"
#include "fixture_file.h"
#include "fixture_service.h"
#include "sign_in_routes.h"
#include "update_routes.h"
#include "website_routes.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path folder;
  long lifetime_seconds = 900;
  std::string names = "IP:127.0.0.1,DNS:localhost";
  std::uint64_t poll_seconds = 1;
  bool website_https = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (name == "--folder") {
      options.folder = fs::absolute(value);
    } else if (name == "--lifetime") {
      options.lifetime_seconds = std::stol(value);
    } else if (name == "--names") {
      options.names = value;
    } else if (name == "--poll-seconds") {
      options.poll_seconds = std::stoull(value);
    } else if (name == "--website" && (value == "http" || value == "https")) {
      options.website_https = value == "https";
    } else {
      return std::nullopt;
    }
  }
  if (options.folder.empty()) return std::nullopt;
  return options;
}

bool write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
  // A client that hangs up mid-answer fails that write, not the server (Windows sockets raise no
  // signal).
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: quorin-fixture-server --folder DIR [--lifetime SECONDS] [--names SANS]"
                 " [--poll-seconds N] [--website http|https]\n";
    return 2;
  }
  std::error_code error;
  fs::create_directories(options->folder, error);
  auto certificate = quorin::fixture::make_certificate(options->names);
  if (!certificate) {
    std::cerr << "quorin-fixture-server: could not make the certificate\n";
    return 1;
  }
  httplib::SSLServer server(certificate->certificate.get(), certificate->key.get());
  if (!server.is_valid()) {
    std::cerr << "quorin-fixture-server: could not set up TLS\n";
    return 1;
  }
  // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "quorin-fixture-server: could not bind 127.0.0.1\n";
    return 1;
  }
  // The website's listeners: each answer closes its connection, so that once they stop, a loaded
  // page's next request finds nobody.
  httplib::Server website_http;
  httplib::SSLServer website_tls(certificate->certificate.get(), certificate->key.get());
  const int website_http_port = website_http.bind_to_any_port("127.0.0.1");
  const int website_tls_port =
      website_tls.is_valid() ? website_tls.bind_to_any_port("127.0.0.1") : 0;
  if (website_http_port <= 0 || website_tls_port <= 0) {
    std::cerr << "quorin-fixture-server: could not bind the website on 127.0.0.1\n";
    return 1;
  }
  for (httplib::Server* listener : {static_cast<httplib::Server*>(&website_http),
                                    static_cast<httplib::Server*>(&website_tls)}) {
    listener->set_tcp_nodelay(true);
    listener->set_keep_alive_max_count(1);
  }
  const std::string website_http_address =
      "http://127.0.0.1:" + std::to_string(website_http_port) + "/quorin/";
  const std::string website_https_address =
      "https://127.0.0.1:" + std::to_string(website_tls_port) + "/quorin/";
  const auto stop_website = [&website_http, &website_tls] {
    website_http.stop();
    website_tls.stop();
  };

  quorin::fixture::FixtureService service(server, "https://127.0.0.1:" + std::to_string(port),
                                          options->folder);
  service.add_listener(website_http);
  service.add_listener(website_tls);
  const auto sign_in = quorin::fixture::add_sign_in_routes(service, {options->poll_seconds});
  quorin::fixture::add_content_routes(service, {options->folder / "content", sign_in.sessions});
  quorin::fixture::add_update_routes(service, options->folder);
  quorin::fixture::add_website_routes(
      service, {service.origin(), website_http_address, website_https_address, sign_in.approve,
                stop_website});

  const std::string website = options->website_https ? website_https_address : website_http_address;
  if (!write_text(options->folder / "fixture-cert.pem", certificate->pem) ||
      !quorin::fixture::write_fixture(options->folder, service.origin(), website)) {
    std::cerr << "quorin-fixture-server: could not write into " << options->folder << "\n";
    return 1;
  }

  std::thread([&server, &service, lifetime = options->lifetime_seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime));
    service.end_waits();
    server.stop();
  }).detach();

  std::thread website_http_loop([&website_http] { website_http.listen_after_bind(); });
  std::thread website_tls_loop([&website_tls] { website_tls.listen_after_bind(); });
  // A stop before a loop runs would be lost.
  while (!website_http.is_running() || !website_tls.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The socket listens already: connections made from now on wait for the loop below.
  std::cout << port << std::endl;
  server.listen_after_bind();
  service.end_waits();
  stop_website();
  website_http_loop.join();
  website_tls_loop.join();
  return 0;
}
