// The installer download against a bare libcurl download of the same bytes: a 256 MiB installer
// served by the fixture server over loopback TLS, fetched by the updater (streamed into its
// private file with BLAKE2b running, flushed to the disk, then its signature verified) and by a
// plain easy handle that drops the bytes. The last lines print each side's median, the peak
// resident memory of a 32 MiB and a 256 MiB download (the same: nothing grows with the size) and
// "ratio R", the bare download's time over the updater's (target: at least 0.8), taken from
// rounds that run the two back to back, alternating which goes first.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "published_release.h"
#include "quorin/build_settings.h"
#include "testing/fixture_server.h"
#include "updates/updater/updater.h"

namespace {

namespace fs = std::filesystem;
using quorin::updates::DownloadEnd;

constexpr std::size_t kLarge = std::size_t{256} << 20;
constexpr std::size_t kSmall = std::size_t{32} << 20;
constexpr int kRounds = 5;

void write_installer(const fs::path& path, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  std::uint32_t state = 12345;
  for (std::size_t written = 0; written < size; written += block.size()) {
    for (char& c : block) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>(state >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
}

// Publishes `name` of `size` bytes as release 0.3.0.
void publish(const quorin::testing::FixtureServer& server, const std::string& name,
             std::size_t size) {
  const fs::path installer = server.folder() / "updates" / "installers" / name;
  write_installer(installer, size);
  quorin::releasesign::SignSpec spec;
  spec.trusted_comment = quorin::releasesign::release_comment(0, name, "0.3.0");
  const auto text = quorin::releasesign::signature_text_of_file(quorin::release_testing::test_key(),
                                                                installer, spec);
  quorin::releasesign::FeedSpec feed;
  feed.version = "0.3.0";
  feed.url = quorin::release_testing::installer_url(server.port(), name);
  feed.signature = quorin::releasesign::base64(*text);
  std::ofstream(server.folder() / "updates" / "latest.json")
      << quorin::releasesign::release_feed(feed).dump();
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

std::size_t drop(char*, std::size_t size, std::size_t count, void* user) {
  *static_cast<std::size_t*>(user) += size * count;
  return size * count;
}

// A plain libcurl GET of `url` trusting `pem`; the bytes received.
std::size_t bare_download(const std::string& url, const std::string& pem) {
  CURL* handle = curl_easy_init();
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  std::size_t received = 0;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &drop);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  return received;
}

// Peak resident memory since the last reset, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Updaters {
  quorin::updates::Updater updater;
  quorin::updates::OfferedRelease release;
};

Updaters updater_for(const quorin::testing::FixtureServer& server, const fs::path& data) {
  quorin::updates::UpdaterOptions options;
  options.pubkey = quorin::build::kUpdaterPubkey;
  options.current_version = "0.2.0";
  options.endpoint = quorin::release_testing::feed_url(server.port());
  options.certificate = server.certificate();
  options.data_folder = data;
  auto updater = quorin::updates::build_updater(options);
  auto release = updater->check();
  return {std::move(*updater), **release};
}

// One download by the updater; its time, or a negative number when it was refused.
double updater_download(const Updaters& updaters) {
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = updaters.updater.download(updaters.release, {});
  const double took = milliseconds_since(start);
  return outcome.end == DownloadEnd::downloaded ? took : -1.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  quorin::testing::FixtureServer server({{}, std::chrono::seconds(900)});
  if (!server.running()) return 1;
  const fs::path data = server.folder() / "bench-data";

  publish(server, "small", kSmall);
  const Updaters small = updater_for(server, data);
  reset_peak();
  const long base_small = peak_kib();
  if (updater_download(small) < 0) return 1;
  const long peak_small = peak_kib() - base_small;

  publish(server, "large", kLarge);
  const Updaters large = updater_for(server, data);
  const std::string url = large.release.url;
  const std::string pem = server.certificate();
  reset_peak();
  const long base_large = peak_kib();
  if (updater_download(large) < 0) return 1;
  const long peak_large = peak_kib() - base_large;

  std::vector<double> bare_ms;
  std::vector<double> updater_ms;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double bare = 0;
    double ours = 0;
    const auto time_bare = [&] {
      const auto start = std::chrono::steady_clock::now();
      if (bare_download(url, pem) != kLarge) std::exit(1);
      bare = milliseconds_since(start);
    };
    const auto time_ours = [&] {
      ours = updater_download(large);
      if (ours < 0) std::exit(1);
    };
    if (round % 2 == 0) {
      time_bare();
      time_ours();
    } else {
      time_ours();
      time_bare();
    }
    bare_ms.push_back(bare);
    updater_ms.push_back(ours);
    ratios.push_back(bare / ours);
  }
  std::printf("%d paired rounds of 256 MiB: bare_libcurl median %.1f ms, updater median %.1f ms\n",
              kRounds, median(bare_ms), median(updater_ms));
  std::printf("peak memory of the download: 32 MiB installer %ld KiB, 256 MiB installer %ld KiB\n",
              peak_small, peak_large);
  std::printf("ratio %.3f\n", median(ratios));
  return 0;
}
