// libsodium must be initialised once before its primitives are used.
#pragma once

namespace quorin::games {

// Initialises libsodium once per process; safe from any thread.
void ensure_sodium();

}  // namespace quorin::games
