// The pack file check against the bare hash it is built on: check_pack_stream over a 256 MiB
// pack held in memory, read in its 64 KiB pieces, beside one OpenSSL SHA-256 of the same bytes.
// The check should run at hashing speed; the last line prints "ratio R", the bare hash's time
// over the check's (1.0: no cost beyond the hash).
#include "sha256_hex.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "quorin/games/byte_stream.h"
#include "quorin/games/manifest.h"
#include "quorin/games/pack_file_check.h"

namespace {

constexpr std::size_t kPackSize = std::size_t{256} << 20;

std::string make_pack() {
  std::string bytes(kPackSize, '\0');
  const unsigned char header[20] = {'G', 'D', 'P', 'C', 2, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0};
  std::memcpy(bytes.data(), header, sizeof header);
  std::uint32_t state = 0x9E3779B9u;
  for (std::size_t i = sizeof header; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

const std::string& pack() {
  static const std::string bytes = make_pack();
  return bytes;
}

using quorin::bench::sha256_hex;

const quorin::games::Manifest& manifest() {
  static const quorin::games::Manifest signed_manifest{
      1, "room", 1, "Bench", "4.7", 1, "room.pck", kPackSize, sha256_hex(pack())};
  return signed_manifest;
}

// A source over memory that copies each piece into the caller's buffer, as a read would.
class MemorySource : public quorin::games::ByteReader {
 public:
  explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
  quorin::Result<std::size_t, std::string> read(std::span<char> buffer) override {
    const std::size_t length = std::min(buffer.size(), bytes_.size() - offset_);
    std::memcpy(buffer.data(), bytes_.data() + offset_, length);
    offset_ += length;
    return length;
  }

 private:
  const std::string& bytes_;
  std::size_t offset_ = 0;
};

void bare_sha256(benchmark::State& state) {
  const std::string& bytes = pack();
  for (auto _ : state) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void check_pack_stream(benchmark::State& state) {
  const std::string& bytes = pack();
  const quorin::games::PlayerProfile profile = quorin::games::room_player_profile();
  for (auto _ : state) {
    MemorySource source(bytes);
    const auto checked = quorin::games::check_pack_stream(manifest(), profile, source, nullptr);
    if (!checked) {
      state.SkipWithError(checked.error().detail.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

// Keeps the fastest repetition of each benchmark for the ratio.
class FastestRunReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const double seconds = run.GetAdjustedRealTime();
      const auto found = fastest_.find(name);
      if (found == fastest_.end() || seconds < found->second) fastest_[name] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  double fastest(const std::string& name) const {
    const auto found = fastest_.find(name);
    return found == fastest_.end() ? std::numeric_limits<double>::quiet_NaN() : found->second;
  }

 private:
  std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static_cast<void>(manifest());  // the 256 MiB and its digest, outside the timings
  benchmark::RegisterBenchmark("bare_sha256", bare_sha256)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(false);
  benchmark::RegisterBenchmark("check_pack_stream", check_pack_stream)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(false);
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("ratio %.3f\n",
              reporter.fastest("bare_sha256") / reporter.fastest("check_pack_stream"));
  return 0;
}
