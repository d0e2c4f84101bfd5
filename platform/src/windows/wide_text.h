// UTF-8 texts and paths as the wide-character Win32 calls take them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace quorin::platform {

// Empty text returns early because MultiByteToWideChar treats a length of zero as an error.
// Otherwise the first call measures and the second converts.
inline std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

inline std::string path_text(const std::filesystem::path& path) {
  // u8string() gives UTF-8 whatever the code page, but as char8_t, so the bytes are copied over.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quorin::platform
