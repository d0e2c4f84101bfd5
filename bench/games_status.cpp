// The games status against the bare hash it is built on: games_status_json over a store holding
// two 256 MiB packs (current and previous, each re-verified in full at every call, the two at
// once), beside one single-threaded OpenSSL SHA-256 over the same 512 MiB held in memory, and the
// two verifications one after the other. The status answers every refresh of the page on the
// application's main thread, so its time is the page's latency. The last line prints "ratio R",
// the status's time over the bare hash's (target: at most 0.6 with two cores or more, where the
// two packs are hashed side by side; 1.0 or a little more on one core), taken from rounds that
// time the two sides back to back after a warm-up, so that a machine whose load drifts during
// the run weighs on both alike.
#include "quorin/games/games_status.h"

#include "sha256_hex.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorin/games/envelope.h"
#include "quorin/games/games.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_versions.h"
#include "quorin/games/session_store.h"
#include "quorin/games/trusted_key.h"

namespace {

namespace fs = std::filesystem;
using quorin::games::Games;

constexpr std::size_t kPackSize = std::size_t{256} << 20;

std::string make_pack(std::uint32_t seed) {
  std::string bytes(kPackSize, '\0');
  const unsigned char header[20] = {'G', 'D', 'P', 'C', 2, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0};
  std::memcpy(bytes.data(), header, sizeof header);
  std::uint32_t state = seed;
  for (std::size_t i = sizeof header; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

using quorin::bench::sha256_hex;

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// A key pair made for this run only; the store trusts its public half.
struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// envelope.json and room.pck of `version` in `folder`, signed with `key`.
void write_signed_pack(const fs::path& folder, const SigningKey& key, std::uint64_t version,
                       const std::string& pack) {
  const quorin::games::Manifest manifest{
      1,          "room",    version,         "Bench " + std::to_string(version), "4.7", 1,
      "room.pck", kPackSize, sha256_hex(pack)};
  const std::string signed_bytes = quorin::games::manifest_text(manifest);
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), key.secret_key.data());
  const quorin::games::Envelope envelope{
      base64(reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size()),
      quorin::games::pack_key_id(key.public_key), base64(signature.data(), signature.size())};
  fs::create_directories(folder);
  write_bytes(folder / "envelope.json", quorin::games::envelope_text(envelope));
  write_bytes(folder / "room.pck", pack);
}

class NoSessionStore : public quorin::games::SessionStore {
 public:
  std::optional<std::string> load() override { return std::nullopt; }
  quorin::Result<void, std::string> save(std::string_view) override { return {}; }
  void clear() override {}
};

struct Bench {
  fs::path folder;
  std::string packs;  // both pack files, one after the other: what the status hashes
  std::shared_ptr<Games> games;
};

Bench& bench() {
  static Bench made = [] {
    Bench setup;
    if (sodium_init() < 0) std::abort();
    SigningKey key;
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    std::string pattern = (fs::temp_directory_path() / "quorin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setup.folder = pattern;

    const std::string first = make_pack(0x9E3779B9u);
    const std::string second = make_pack(0x7F4A7C15u);
    write_signed_pack(setup.folder / "shipped", key, 1, first);
    quorin::games::GamesConfig config;
    config.endpoints = quorin::games::ServiceEndpoints{"https://127.0.0.1:9", std::nullopt};
    config.data_folder = setup.folder / "data";
    config.shipped_pack_folder = setup.folder / "shipped";
    config.player_exe = setup.folder / "no-player";
    config.trusted_keys = base64(key.public_key.data(), key.public_key.size());
    config.session_store = std::make_unique<NoSessionStore>();
    auto games = quorin::games::open_games(std::move(config));
    if (!games) {
      std::fprintf(stderr, "open_games: %s\n", games.error().c_str());
      std::abort();
    }
    setup.games = std::move(games).value();
    write_signed_pack(setup.folder / "shipped", key, 2, second);
    if (!quorin::games::install_shipped_pack(setup.games->store(), setup.folder / "shipped")) {
      std::abort();
    }
    fs::remove_all(setup.folder / "shipped");
    setup.packs = first + second;
    return setup;
  }();
  return made;
}

// One SHA-256 over both packs, held in memory.
void hash_packs_once() {
  const std::string& bytes = bench().packs;
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
  benchmark::DoNotOptimize(sum);
}

// One status; false when a stored pack did not verify.
bool status_once() {
  const nlohmann::json status = quorin::games::games_status_json(*bench().games, std::nullopt);
  benchmark::DoNotOptimize(status);
  return status["current"]["ok"] == true && status["previous"]["ok"] == true;
}

void bare_sha256(benchmark::State& state) {
  for (auto _ : state) hash_packs_once();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bench().packs.size()));
}

void games_status(benchmark::State& state) {
  for (auto _ : state) {
    if (!status_once()) {
      state.SkipWithError("a stored pack did not verify");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bench().packs.size()));
}

// The two verifications one after the other, as the status ran them before it ran them at once.
void two_verifications(benchmark::State& state) {
  const quorin::games::PackStore& store = bench().games->store();
  for (auto _ : state) {
    if (!quorin::games::verify_stored_version(store, 1) ||
        !quorin::games::verify_stored_version(store, 2)) {
      state.SkipWithError("a stored pack did not verify");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bench().packs.size()));
}

// Times of the hash and the status, run back to back in each round.
struct Rounds {
  std::vector<double> bare_ms;
  std::vector<double> status_ms;
  std::vector<double> ratios;  // status over bare, per round
};

double median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

template <typename Step>
double milliseconds_of(Step step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// After one untimed run of each side (page cache, CPU caches, lazy set-up in OpenSSL), odd
// rounds run the status first, so neither side always follows the other.
std::optional<Rounds> run_rounds(int count) {
  hash_packs_once();
  if (!status_once()) return std::nullopt;
  Rounds rounds;
  for (int round = 0; round < count; ++round) {
    const bool status_first = round % 2 == 1;
    bool verified = true;
    const auto time_status = [&] { return milliseconds_of([&] { verified = status_once(); }); };
    const double early_status = status_first ? time_status() : 0.0;
    const double bare = milliseconds_of(hash_packs_once);
    const double status = status_first ? early_status : time_status();
    if (!verified) return std::nullopt;
    rounds.bare_ms.push_back(bare);
    rounds.status_ms.push_back(status);
    rounds.ratios.push_back(status / bare);
  }
  return rounds;
}

constexpr int kRounds = 15;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static_cast<void>(bench());  // the two stored packs, outside the timings
  benchmark::RegisterBenchmark("bare_sha256", bare_sha256)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("games_status", games_status)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("two_verifications", two_verifications)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::optional<Rounds> rounds = run_rounds(kRounds);
  std::error_code ignored;
  fs::remove_all(bench().folder, ignored);
  if (!rounds) {
    std::fprintf(stderr, "a stored pack did not verify\n");
    return 1;
  }
  std::printf("%d paired rounds on %u hardware threads: bare_sha256 median %.1f ms, "
              "games_status median %.1f ms\n",
              kRounds, std::thread::hardware_concurrency(), median(rounds->bare_ms),
              median(rounds->status_ms));
  std::printf("ratio %.3f\n", median(rounds->ratios));
  return 0;
}
