#include "quorin/platform/paths.h"

#include <windows.h>
// The system headers below need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace quorin::platform {

Result<std::filesystem::path, std::string> local_app_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  if (FAILED(result)) {
    CoTaskMemFree(folder);
    // A failed HRESULT from the system is a Win32 error code in facility 7 (or the HRESULT
    // itself), which FormatMessageW words either way.
    const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32
                           ? static_cast<DWORD>(HRESULT_CODE(result))
                           : static_cast<DWORD>(result);
    return unexpected("The local application data folder is unknown: " +
                      os_error_text(os_error(static_cast<int>(code))));
  }
  std::filesystem::path path(std::wstring{folder});
  CoTaskMemFree(folder);
  return path;
}

bool is_absolute_path(std::string_view path) {
  return is_windows_absolute_path(path);
}

Result<std::filesystem::path, OsError> make_absolute(const std::filesystem::path& path) {
  if (path.empty()) return unexpected(os_error(ERROR_INVALID_NAME));
  const std::wstring& relative = path.native();
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(relative.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return unexpected(last_os_error());
    if (length < full.size()) {
      full.resize(length);
      return std::filesystem::path(full);
    }
    full.resize(length);  // the size asked for, terminator included
  }
}

}  // namespace quorin::platform
