// The security of what the current user alone may reach: a protected access list (nothing is
// inherited from the parent) with one entry, full access for the user of this process, which
// what is created inside inherits.
#pragma once

#include <windows.h>

#include <vector>

#include "quorin/platform/os_error.h"
#include "quorin/platform/result.h"

namespace quorin::platform {

// Neither copied nor moved: the descriptor points into its own buffers. One thread.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() = default;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  // Builds it for the user of this process's token.
  Result<void, OsError> build();

  // For a creation call; the handle it opens is not inherited.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // For setting the security of what exists already.
  PACL access_list() { return reinterpret_cast<PACL>(access_list_.data()); }

 private:
  std::vector<unsigned char> user_;  // TOKEN_USER with its SID
  std::vector<unsigned char> access_list_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace quorin::platform
