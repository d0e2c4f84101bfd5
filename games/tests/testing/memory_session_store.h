// A SessionStore in memory, shared with the test that made it so that the test can read and set
// the stored text while the sign-in client owns the store.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorin/games/session_store.h"

namespace quorin::testing {

struct StoredSession {
  std::mutex mutex;
  std::optional<std::string> text;  // mutex
  bool refuse_saves = false;        // mutex; save then fails like a full store
  int saves = 0;                    // mutex
  int clears = 0;                   // mutex

  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return text;
  }
};

class MemorySessionStore final : public games::SessionStore {
 public:
  explicit MemorySessionStore(std::shared_ptr<StoredSession> stored) : stored_(std::move(stored)) {}
  std::optional<std::string> load() override;
  Result<void, std::string> save(std::string_view text) override;
  void clear() override;

 private:
  std::shared_ptr<StoredSession> stored_;
};

}  // namespace quorin::testing
