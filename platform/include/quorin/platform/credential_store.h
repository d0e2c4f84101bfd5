// One secret text in the system's credential store, kept under a service name and a user name:
// the Secret Service on Linux, a generic credential on Windows. There is no fallback: without a
// usable store nothing is kept, and nothing is ever written to a file or shown in a prompt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/result.h"
#include "quorin/platform/utf8.h"

namespace quorin::platform {

// The Windows store keeps at most 2,560 bytes of secret as UTF-16: 1,280 code units. Linux
// keeps the same limit so that a text that fits here fits there.
inline constexpr std::size_t kCredentialTextLimit = 1280;

// An entry of the credential store. Every call blocks the calling thread (at most about two
// seconds on Linux); any thread may call, and one entry may be used from several threads.
class CredentialEntry {
 public:
  CredentialEntry(std::string service, std::string user)
      : service_(std::move(service)), user_(std::move(user)) {}

  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }

  // The stored text; nothing when there is none, no usable store, or any failure.
  std::optional<std::string> load() const;

  // Stores `text` in place of any earlier one. Fails, keeping nothing, without a usable store or
  // when the text is not UTF-8 or longer than kCredentialTextLimit code units.
  Result<void, std::string> save(std::string_view text) const;

  // Deletes the stored text. Failures, an absent entry included, are ignored.
  void clear() const;

 private:
  std::string service_;
  std::string user_;
};

// The entry for `service` and `user`, or the store's message when no entry can be made for
// them. Opening does not reach the store; an unusable store shows in the calls above.
Result<CredentialEntry, std::string> open_credential_entry(std::string_view service,
                                                           std::string_view user);

}  // namespace quorin::platform
