/*
 * Each operation takes the shared StoredSession's mutex, load() through get(), so a test may look
 * at the state at any moment.
 */
#include "testing/memory_session_store.h"

namespace quorin::testing {

std::optional<std::string> MemorySessionStore::load() {
  return stored_->get();
}

Result<void, std::string> MemorySessionStore::save(std::string_view text) {
  std::lock_guard lock(stored_->mutex);
  // Counted before the refusal, so refused saves show in the count too.
  ++stored_->saves;
  if (stored_->refuse_saves) return unexpected(std::string("The store is full."));
  stored_->text = std::string(text);
  return {};
}

void MemorySessionStore::clear() {
  std::lock_guard lock(stored_->mutex);
  ++stored_->clears;
  stored_->text.reset();
}

}  // namespace quorin::testing
