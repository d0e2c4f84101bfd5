#include "quorin/platform/inherited_files.h"

namespace quorin::platform {

// Handles are inherited only through a starter's explicit choice, which the hand-over to the
// installer does not make (detached_process.h): nothing of ours comes in.
void close_inherited_files(const std::function<bool(const std::filesystem::path&)>&) {}

}  // namespace quorin::platform
