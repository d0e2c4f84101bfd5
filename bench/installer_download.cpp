// The installer download against each of its stages alone: a 256 MiB installer served by the
// fixture server over loopback TLS, fetched by the updater (streamed into its private file with
// BLAKE2b running, flushed to the disk, then its signature verified), and the same 256 MiB through
// each stage by itself: a plain libcurl easy handle that drops the bytes, BLAKE2b over them in the
// updater's blocks, and the installer file's own durable write with its closing flush. Each round
// runs all four back to back, the order turned by one from round to round, and then one download
// cancelled at the half and two of the 32 MiB installer cancelled on a slow disk (30 ms a write,
// as a 9 MB/s disk, with the writer's sixteen blocks queued): one during the transfer, one at its
// last byte, while the writer still has its sixteen blocks to write. The last lines print each
// one's median and spread, the time from the last byte received to "verified" (the dialog stands
// at 100 % meanwhile), the time from the cancel to the download's return, on this disk and on the
// slow one (a cancel waits for the disk's step under way, not for the queue), the peak resident
// memory of a 32 MiB and a 256 MiB download
// (the same: nothing grows with the size), "ratio R", the bare download's time over the
// updater's, and "floor ratio R", the slowest stage's median over the updater's (target: at least
// 0.87, the updater within 1.15 times its slowest stage).
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file_step_check_scope.h"
#include "published_release.h"
#include "quorin/build_settings.h"
#include "quorin/platform/file_system.h"
#include "quorin/platform/private_file.h"
#include "testing/fixture_server.h"
#include "updates/updater/minisign.h"
#include "updates/updater/update_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorin::updates::DownloadEnd;

constexpr std::size_t kLarge = std::size_t{256} << 20;
constexpr std::size_t kSmall = std::size_t{32} << 20;
// The updater's own block: the pieces its writer and hasher get.
constexpr std::size_t kBlock = std::size_t{256} << 10;
constexpr std::size_t kRounds = 8;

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

double milliseconds_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double milliseconds_since(Clock::time_point start) {
  return milliseconds_between(start, Clock::now());
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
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

// The installer's bytes, read once for the stages alone.
using Bytes = std::unique_ptr<char[]>;

Bytes read_installer(const fs::path& path) {
  Bytes bytes = std::make_unique_for_overwrite<char[]>(kLarge);
  std::ifstream in(path, std::ios::binary);
  if (!in.read(bytes.get(), static_cast<std::streamsize>(kLarge))) fail("reading the installer");
  return bytes;
}

// BLAKE2b-512 over the bytes in the updater's blocks, as its hasher runs it.
double hash_alone(const Bytes& bytes) {
  const auto start = Clock::now();
  quorin::updates::MinisignPrehash prehash;
  for (std::size_t at = 0; at < kLarge; at += kBlock) {
    prehash.update(std::span(reinterpret_cast<const unsigned char*>(bytes.get() + at), kBlock));
  }
  static_cast<void>(prehash.finish());
  return milliseconds_since(start);
}

// The installer file's write in the updater's blocks and its flush to the disk, in a new file
// beside the updater's.
double write_alone(const Bytes& bytes, const fs::path& folder) {
  const fs::path path = folder / "write-alone";
  fs::create_directories(folder);
  fs::remove(path);
  const auto start = Clock::now();
  auto file = quorin::platform::create_private_file(path);
  if (!file) fail("creating the written file");
  for (std::size_t at = 0; at < kLarge; at += kBlock) {
    if (!file->append(std::span(bytes.get() + at, kBlock))) fail("writing");
  }
  if (!file->flush()) fail("flushing");
  const double took = milliseconds_since(start);
  *file = quorin::platform::PrivateFile();
  fs::remove(path);
  return took;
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
  quorin::updates::UpdateClient updater;
  quorin::updates::OfferedRelease release;
};

Updaters updater_for(const quorin::testing::FixtureServer& server, const fs::path& data) {
  quorin::updates::UpdateClientOptions options;
  options.pubkey = quorin::build::kUpdaterPubkey;
  options.current_version = "0.2.0";
  options.endpoint = quorin::release_testing::feed_url(server.port());
  options.certificate = server.certificate();
  options.data_folder = data;
  auto updater = quorin::updates::build_update_client(options);
  if (!updater) fail("setting up the updater");
  auto release = updater->check();
  if (!release || !*release) fail("checking the feed");
  return {std::move(*updater), **release};
}

struct UpdaterRun {
  double total = 0;       // ms
  double after_last = 0;  // ms from the last byte received to "verified"
};

// One download by the updater.
UpdaterRun updater_download(const Updaters& updaters) {
  std::uint64_t received = 0;
  Clock::time_point last_byte;
  quorin::updates::DownloadHooks hooks;
  hooks.on_piece = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    received += length;
    if (total && received == *total) last_byte = Clock::now();
  };
  const auto start = Clock::now();
  const auto outcome = updaters.updater.download(updaters.release, hooks);
  const auto end = Clock::now();
  if (outcome.end != DownloadEnd::downloaded) fail("the updater's download");
  return {milliseconds_between(start, end), milliseconds_between(last_byte, end)};
}

// A download cancelled once `at` bytes have arrived; the time from the cancel to the download's
// return, its folder gone.
double cancel_after(const Updaters& updaters, std::uint64_t at) {
  std::uint64_t received = 0;
  std::optional<Clock::time_point> cancelled;
  quorin::updates::DownloadHooks hooks;
  hooks.on_piece = [&](std::uint64_t length, std::optional<std::uint64_t>) {
    received += length;
    if (!cancelled && received >= at) cancelled = Clock::now();
  };
  hooks.cancelled = [&] { return cancelled.has_value(); };
  const auto outcome = updaters.updater.download(updaters.release, hooks);
  if (outcome.end != DownloadEnd::cancelled || !cancelled) fail("the cancelled download");
  return milliseconds_since(*cancelled);
}

// A disk that takes 30 ms for each write of a block.
std::optional<quorin::platform::OsError> slow_write(quorin::platform::FileStep step) {
  if (step == quorin::platform::FileStep::write) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return std::nullopt;
}

// A download on the slow disk cancelled once `at` bytes have arrived: at 8 MiB the transfer has
// long filled the writer's sixteen blocks and waits for the disk; at the last byte the transfer
// is over and the writer has its sixteen blocks still to write.
double cancel_on_a_slow_disk(const Updaters& updaters, std::uint64_t at) {
  const quorin::platform::testing::FileStepCheckScope check(slow_write);
  return cancel_after(updaters, at);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

struct Series {
  const char* name;
  std::vector<double> ms;
};

void print(const Series& series) {
  const auto [low, high] = std::minmax_element(series.ms.begin(), series.ms.end());
  std::printf("  %-28s median %7.1f ms, spread %7.1f .. %7.1f ms\n", series.name, median(series.ms),
              *low, *high);
}

}  // namespace

// With a name (updater, transfer, hash, write, cancel, slow-cancel) only that one runs, round after
// round: the figures for a profiler.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  quorin::testing::FixtureServer server({{}, std::chrono::seconds(900)});
  if (!server.running()) return 1;
  const fs::path data = server.folder() / "bench-data";

  publish(server, "small", kSmall);
  const Updaters small = updater_for(server, data);
  reset_peak();
  const long base_small = peak_kib();
  updater_download(small);
  const long peak_small = peak_kib() - base_small;

  publish(server, "large", kLarge);
  const Updaters large = updater_for(server, data);
  const std::string url = large.release.url;
  const std::string pem = server.certificate();
  reset_peak();
  const long base_large = peak_kib();
  updater_download(large);
  const long peak_large = peak_kib() - base_large;

  const Bytes bytes = read_installer(server.folder() / "updates" / "installers" / "large");
  Series after_last{"last byte to verified", {}};
  Series cancel{"cancel at the half to return", {}};
  Series slow_cancel{"slow disk: cancel to return", {}};
  Series slow_last{"slow disk: at the last byte", {}};
  struct Step {
    const char* key;
    Series series;
    std::function<double()> run;
  };
  std::array<Step, 4> steps = {{
      {"updater",
       {"updater", {}},
       [&] {
         const UpdaterRun run = updater_download(large);
         after_last.ms.push_back(run.after_last);
         return run.total;
       }},
      {"transfer",
       {"bare transfer (libcurl)", {}},
       [&] {
         const auto start = Clock::now();
         if (bare_download(url, pem) != kLarge) fail("the bare download");
         return milliseconds_since(start);
       }},
      {"hash", {"BLAKE2b", {}}, [&] { return hash_alone(bytes); }},
      {"write",
       {"durable write and flush", {}},
       [&] { return write_alone(bytes, data / "stages"); }},
  }};
  Series& ours = steps[0].series;
  Series& bare = steps[1].series;
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (std::size_t at = 0; at < steps.size(); ++at) {
      Step& step = steps[(at + round) % steps.size()];
      if (only.empty() || only == step.key) step.series.ms.push_back(step.run());
    }
    if (only.empty() || only == "cancel") cancel.ms.push_back(cancel_after(large, kLarge / 2));
    if (only.empty() || only == "slow-cancel") {
      slow_cancel.ms.push_back(cancel_on_a_slow_disk(small, std::uint64_t{8} << 20));
      slow_last.ms.push_back(cancel_on_a_slow_disk(small, kSmall));
    }
  }
  std::printf("%zu %s rounds of 256 MiB:\n", kRounds, only.empty() ? "paired" : only.c_str());
  for (const Step& step : steps) {
    if (!step.series.ms.empty()) print(step.series);
  }
  for (const Series* series : {&after_last, &cancel, &slow_cancel, &slow_last}) {
    if (!series->ms.empty()) print(*series);
  }
  std::printf("peak memory of the download: 32 MiB installer %ld KiB, 256 MiB installer %ld KiB\n",
              peak_small, peak_large);
  if (!only.empty()) return 0;

  std::vector<double> ratios;
  for (std::size_t round = 0; round < kRounds; ++round) {
    ratios.push_back(bare.ms[round] / ours.ms[round]);
  }
  std::printf("ratio %.3f\n", median(ratios));
  const Series* slowest = &bare;
  for (const Step& step : steps) {
    if (&step.series != &ours && median(step.series.ms) > median(slowest->ms)) {
      slowest = &step.series;
    }
  }
  std::printf("slowest stage: %s\n", slowest->name);
  std::printf("floor ratio %.3f\n", median(slowest->ms) / median(ours.ms));
  return 0;
}
