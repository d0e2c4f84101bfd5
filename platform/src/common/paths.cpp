/*
 * Recognises absolute Windows paths from their text alone, without asking the system, so it
 * answers alike on every platform: C:\x passes, while C:x and \x do not.
 */
#include "quorin/platform/paths.h"

namespace quorin::platform {
namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool is_windows_absolute_path(std::string_view path) {
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    return true;
  }
  // "\\server\share", "\\?\..." and "\\.\...": two separators, then a name.
  return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
         !is_separator(path[2]);
}

}  // namespace quorin::platform
