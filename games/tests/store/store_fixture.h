// A pack store in a temporary data folder, trusting the test key pack-test-1, with helpers that
// install signed test versions the way the pack update does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quorin/games/pack_store.h"
#include "quorin/games/pack_versions.h"
#include "testing/byte_streams.h"
#include "testing/signed_pack.h"
#include "testing/temp_folder.h"

namespace quorin::games::store_testing {

inline std::vector<TrustedKey> test_keys() {
  return parse_pack_keys(testing::test_public_key_base64("pack-test-1")).value();
}

inline testing::SignedPack signed_version(std::uint64_t version, std::string label = "Room") {
  testing::SignedPackOptions options;
  options.version = version;
  options.label = std::move(label);
  return testing::make_signed_pack(options);
}

// The largest state.json that the store can write: forty events, every number at its 20 digits,
// the longest outcome, and each detail at the longest an event is given, made of bytes that the
// writer escapes to six each.
inline State largest_state() {
  const std::string detail(kMaxEventDetailBytes, '\x01');
  State state{UINT64_MAX, UINT64_MAX - 1, {}};
  for (std::size_t i = 0; i < kHistoryLimit; ++i) {
    state.history.push_back(Event{UINT64_MAX - i, UINT64_MAX - i, "installed", detail});
  }
  return state;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(temp_ / "packs", test_keys(), room_player_profile());
    ASSERT_TRUE(opened) << platform::os_error_text(opened.error());
    store_ = std::move(opened).value();
  }

  std::filesystem::path root() const { return store_.root; }
  std::filesystem::path versions() const { return store_.root / "versions"; }

  // lock_store, install_pack from memory, commit_install: the way a downloaded pack arrives.
  State install(const testing::SignedPack& pack, std::string_view source = kSourceDownloaded) {
    auto lock = lock_store(store_);
    EXPECT_TRUE(lock);
    testing::MemoryReader reader(pack.pack_bytes);
    auto staged = install_pack(store_, pack.envelope, reader);
    EXPECT_TRUE(staged) << rejection_sentence(staged.error());
    auto committed = commit_install(store_, *lock, std::move(staged).value(), source);
    EXPECT_TRUE(committed) << platform::os_error_text(committed.error());
    return committed.value_or(State{});
  }
  State install(std::uint64_t version) { return install(signed_version(version)); }

  std::vector<std::string> version_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(versions())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  bool incoming_is_empty() const { return std::filesystem::is_empty(store_.root / "incoming"); }

  testing::TempFolder temp_;
  PackStore store_;
};

}  // namespace quorin::games::store_testing
