/*
 * Puts a platform credential entry behind the SessionStore interface. open_session_entry opens the
 * entry for a service and user and moves it into an adapter, which owns it and passes load, save
 * and clear straight through.
 */
#include "quorin/games/session_store.h"
#include "quorin/platform/credential_store.h"

namespace quorin::games {
namespace {

class SessionEntry final : public SessionStore {
 public:
  explicit SessionEntry(platform::CredentialEntry entry) : entry_(std::move(entry)) {}
  std::optional<std::string> load() override { return entry_.load(); }
  Result<void, std::string> save(std::string_view text) override { return entry_.save(text); }
  void clear() override { entry_.clear(); }

 private:
  platform::CredentialEntry entry_;
};

}  // namespace

Result<std::unique_ptr<SessionStore>, std::string> open_session_entry(std::string_view service,
                                                                      std::string_view user) {
  // A failed open returns its error here, so a store is made only around an entry that did open.
  auto entry = QUORIN_TRY(platform::open_credential_entry(service, user));
  return std::unique_ptr<SessionStore>(std::make_unique<SessionEntry>(std::move(entry)));
}

}  // namespace quorin::games
