// The credential-store entry as Windows keeps it: the form that an installed copy of the
// application finds again, read back through the system's own calls.
#ifdef _WIN32

#include <windows.h>
// The system headers below need windows.h first.
#include <gtest/gtest.h>
#include <wincred.h>

#include <string>

#include "quorin/platform/credential_store.h"

namespace quorin::platform {
namespace {

TEST(WindowsCredentialStore, KeepsAGenericEnterpriseCredentialWithTheTextInUtf16) {
  const std::string service = "quorin-test-" + std::to_string(GetCurrentProcessId());
  auto entry = open_credential_entry(service, "client-session");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->save("{\"token\":\"\xC3\xA9\"}"));

  const std::wstring target = L"client-session." + std::wstring(service.begin(), service.end());
  PCREDENTIALW stored = nullptr;
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &stored)) << GetLastError();
  EXPECT_EQ(stored->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(stored->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(stored->UserName), L"client-session");
  const std::string blob(reinterpret_cast<const char*>(stored->CredentialBlob),
                         stored->CredentialBlobSize);
  EXPECT_EQ(blob, std::string("{\0\"\0t\0o\0k\0e\0n\0\"\0:\0\"\0\xE9\0\"\0}\0", 26));
  CredFree(stored);

  EXPECT_EQ(entry->load(), "{\"token\":\"\xC3\xA9\"}");
  entry->clear();
  EXPECT_FALSE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &stored));
  EXPECT_EQ(entry->load(), std::nullopt);
}

}  // namespace
}  // namespace quorin::platform

#endif  // _WIN32
