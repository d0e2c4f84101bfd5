// The status verifies the current and the previous version at once; its answer must be the one
// that verifying them one after the other gives: each entry about its own version, whichever
// of them is broken, and a well-formed answer when a pack vanishes while it is being read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "quorin/games/games_status.h"
#include "quorin/games/pack_versions.h"
#include "test_library.h"

namespace quorin::games {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestLibrary;
using testing::TestLibraryOptions;

constexpr const char* kMissingManifest = "The download is damaged: the manifest is missing.";
constexpr const char* kMissingPack = "The download is damaged: the pack file is missing.";
constexpr const char* kWrongDigest =
    "The download is damaged: contents do not match the signed digest.";

json verified(std::uint64_t version) {
  return {{"label", "Room " + std::to_string(version)}, {"ok", true}, {"version", version}};
}

json refused(std::uint64_t version, const std::string& problem) {
  return {{"ok", false}, {"problem", problem}, {"version", version}};
}

TestLibraryOptions without_server() {
  TestLibraryOptions options;
  options.server = false;
  return options;
}

// Version 2 current and version 1 previous, each of `size` bytes.
void install_two(const TestLibrary& library, std::uint64_t size) {
  for (std::uint64_t version : {1, 2}) {
    testing::TempFolder folder;
    testing::SignedPackOptions options;
    options.version = version;
    options.label = "Room " + std::to_string(version);
    options.pack.size = size;
    testing::write_signed_pack(folder.path(), options);
    ASSERT_TRUE(install_shipped_pack(library.games().store(), folder.path()));
  }
}

fs::path version_folder(const TestLibrary& library, std::uint64_t version) {
  return library.games().store().root / "versions" / std::to_string(version);
}

void flip_a_byte(const fs::path& pack) {
  std::string bytes = testing::read_file(pack);
  bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x01);
  testing::write_file(pack, bytes);
}

struct BrokenCase {
  const char* name;
  std::function<void(const TestLibrary&)> breakage;
  json current;
  json previous;
};

void PrintTo(const BrokenCase& broken_case, std::ostream* out) {
  *out << broken_case.name;
}

const BrokenCase kBrokenCases[] = {
    {"Neither", [](const TestLibrary&) {}, verified(2), verified(1)},
    {"Current", [](const TestLibrary& library) { flip_a_byte(library.stored_pack(2)); },
     refused(2, kWrongDigest), verified(1)},
    {"Previous", [](const TestLibrary& library) { fs::remove(library.stored_pack(1)); },
     verified(2), refused(1, kMissingPack)},
    {"Both",
     [](const TestLibrary& library) {
       fs::remove(version_folder(library, 2) / "envelope.json");
       flip_a_byte(library.stored_pack(1));
     },
     refused(2, kMissingManifest), refused(1, kWrongDigest)},
};

class GamesStatusBothAtOnce : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(GamesStatusBothAtOnce, EachEntryIsAboutItsOwnVersion) {
  TestLibrary library(without_server());
  install_two(library, 300'000);  // several reads each
  GetParam().breakage(library);
  const json first = games_status_json(library.games(), std::nullopt);
  EXPECT_EQ(first["current"], GetParam().current);
  EXPECT_EQ(first["previous"], GetParam().previous);
  // Byte for byte the same at every call.
  for (int call = 0; call < 5; ++call) {
    EXPECT_EQ(games_status_json(library.games(), std::nullopt).dump(), first.dump());
  }
}

INSTANTIATE_TEST_SUITE_P(Broken, GamesStatusBothAtOnce, ::testing::ValuesIn(kBrokenCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A version folder removed at some moment of the check: a file already open is read to its end
// (the system keeps its bytes), one not yet opened is missing. Either way each entry is one of
// the answers a check of its own version can give, and the rest of the status is untouched.
TEST(GamesStatusBothAtOnceRace, APackThatVanishesDuringTheCheckGivesAWellFormedAnswer) {
  TestLibrary library(without_server());
  install_two(library, std::uint64_t{8} << 20);
  testing::TempFolder kept;
  for (std::uint64_t version : {1, 2}) {
    fs::copy(version_folder(library, version), kept / std::to_string(version),
             fs::copy_options::recursive);
  }
  const json intact = games_status_json(library.games(), std::nullopt);
  ASSERT_EQ(intact["current"], verified(2));
  ASSERT_EQ(intact["previous"], verified(1));

  const auto started = std::chrono::steady_clock::now();
  static_cast<void>(games_status_json(library.games(), std::nullopt));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, span.count());

  for (int run = 0; run < 12; ++run) {
    for (std::uint64_t version : {1, 2}) {
      fs::remove_all(version_folder(library, version));
      fs::copy(kept / std::to_string(version), version_folder(library, version),
               fs::copy_options::recursive);
    }
    const std::uint64_t vanishing = run % 3 == 2 ? 0 : static_cast<std::uint64_t>(run % 3 + 1);
    const long wait = delay(random);
    std::atomic<bool> go{false};
    std::thread remover([&] {
      while (!go.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      for (std::uint64_t version : {1, 2}) {
        if (vanishing == 0 || vanishing == version)
          fs::remove_all(version_folder(library, version));
      }
    });
    go = true;
    const json status = games_status_json(library.games(), std::nullopt);
    remover.join();

    SCOPED_TRACE("run " + std::to_string(run) + ", removed after " + std::to_string(wait) + " us");
    for (const auto& [key, version] : {std::pair{"current", 2}, std::pair{"previous", 1}}) {
      const json& entry = status[key];
      EXPECT_TRUE(entry == verified(version) || entry == refused(version, kMissingManifest) ||
                  entry == refused(version, kMissingPack))
          << key << ": " << entry.dump();
      if (vanishing != 0 && static_cast<std::uint64_t>(version) != vanishing) {
        EXPECT_EQ(entry, verified(version)) << key;
      }
    }
    json rest = status;
    json intact_rest = intact;
    for (json* value : {&rest, &intact_rest}) {
      value->erase("current");
      value->erase("previous");
    }
    EXPECT_EQ(rest, intact_rest);
  }
}

}  // namespace
}  // namespace quorin::games
