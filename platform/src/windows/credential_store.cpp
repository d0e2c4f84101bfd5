// The credential store over the Windows credential manager: one generic credential whose target
// name is "{user}.{service}", whose user name is the user, and whose secret is the text in UTF-16
// little-endian (two bytes a code unit).
#include "quorin/platform/credential_store.h"

#include <windows.h>
// wincred.h needs the types of windows.h first.
#include <wincred.h>

#include <cstring>
#include <string>

#include "quorin/platform/os_error.h"

namespace quorin::platform {
namespace {

// Called twice per conversion: the first call, with no buffer, only measures, and the second fills
// a string of that size. MB_ERR_INVALID_CHARS makes malformed UTF-8 give nothing instead of
// altered text. Empty text is answered early because the system call refuses a length of zero,
// which would look like bad input.
std::optional<std::wstring> to_wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

// The way back from to_wide, with the same measuring call first. A lone surrogate gives nothing.
std::optional<std::string> from_wide(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text,
                                       static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), out.data(),
                      size, nullptr, nullptr);
  return out;
}

// User "ann" and service "mail" give "ann.mail". open_credential_entry has already refused names
// that do not convert.
std::wstring target_name(const std::string& service, const std::string& user) {
  return to_wide(user + "." + service).value_or(std::wstring());
}

}  // namespace

Result<CredentialEntry, std::string> open_credential_entry(std::string_view service,
                                                           std::string_view user) {
  if (service.empty() || user.empty()) {
    return unexpected(std::string("A credential entry needs a service name and a user name."));
  }
  const auto target = to_wide(std::string(user) + "." + std::string(service));
  if (!target || !to_wide(user)) {
    return unexpected(std::string("A credential entry's names must be UTF-8."));
  }
  // Both limits count UTF-16 code units, so the names are measured after conversion, not by their
  // UTF-8 bytes.
  if (target->size() > static_cast<size_t>(CRED_MAX_GENERIC_TARGET_NAME_LENGTH) ||
      to_wide(user)->size() > static_cast<size_t>(CRED_MAX_USERNAME_LENGTH)) {
    return unexpected(std::string("A credential entry's names are too long for the store."));
  }
  return CredentialEntry(std::string(service), std::string(user));
}

// A credential that cannot be read and a blob that is not UTF-16 both give nothing; an empty blob
// gives an empty string.
std::optional<std::string> CredentialEntry::load() const {
  const std::wstring target = target_name(service_, user_);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
  std::optional<std::string> text;
  // An odd size cannot be whole code units: 8 bytes make 4 units, 7 bytes leave the answer at
  // nothing.
  if (credential->CredentialBlobSize % 2 == 0) {
    // The blob is UTF-16 little-endian; copied out, since it need not be aligned for wchar_t.
    std::wstring units(credential->CredentialBlobSize / 2, L'\0');
    std::memcpy(units.data(), credential->CredentialBlob, credential->CredentialBlobSize);
    text = from_wide(units.data(), units.size());
  }
  // The blob lies in the memory freed here, so it must be copied before this.
  CredFree(credential);
  return text;
}

Result<void, std::string> CredentialEntry::save(std::string_view text) const {
  auto secret = to_wide(text);
  if (!secret) return unexpected(std::string("The text for the credential store is not UTF-8."));
  // The limit counts code units: a character outside the basic plane, such as an emoji, takes two.
  if (secret->size() > kCredentialTextLimit) {
    return unexpected("The text is longer than the credential store keeps (" +
                      std::to_string(secret->size()) + " UTF-16 code units, at most " +
                      std::to_string(kCredentialTextLimit) + ").");
  }
  // CREDENTIALW holds bare pointers to these strings and to the secret, so they must live until
  // CredWriteW returns.
  std::wstring target = target_name(service_, user_);
  std::wstring user = to_wide(user_).value_or(std::wstring());
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  // Counted in bytes and without a terminator: "abc" is stored as 6 bytes, which load halves to 3
  // units.
  credential.CredentialBlobSize = static_cast<DWORD>(secret->size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(secret->data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  // A credential already stored under this target name and type is overwritten.
  if (!CredWriteW(&credential, 0)) return unexpected(os_error_text(last_os_error()));
  return {};
}

// The result is not looked at, so clearing an entry that was never saved is no error.
void CredentialEntry::clear() const {
  const std::wstring target = target_name(service_, user_);
  CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
}

}  // namespace quorin::platform
