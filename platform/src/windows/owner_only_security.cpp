/*
 * Fills the object's buffers in dependency order: the token yields the user's SID, the access list
 * copies it, the descriptor points to the list and the attributes point to the descriptor.
 * Resizing access_list_ after that would leave the descriptor dangling.
 */
#include "owner_only_security.h"

namespace quorin::platform {

Result<void, OsError> OwnerOnlySecurity::build() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return unexpected(last_os_error());
  }
  DWORD size = 0;
  // Expected to fail: it reports the size needed for TOKEN_USER and the SID behind it.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user_.resize(size);
  const BOOL got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
  // Taken before CloseHandle, which could overwrite it.
  const DWORD error = GetLastError();
  CloseHandle(token);
  if (!got) return unexpected(os_error(static_cast<int>(error)));
  PSID user = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;

  // ACCESS_ALLOWED_ACE already contains the SID's first DWORD, so this is slightly more than
  // needed.
  access_list_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
  PACL list = access_list();
  if (!InitializeAcl(list, static_cast<DWORD>(access_list_.size()), ACL_REVISION) ||
      !AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                             FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, list, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return unexpected(last_os_error());
  }
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  return {};
}

}  // namespace quorin::platform
