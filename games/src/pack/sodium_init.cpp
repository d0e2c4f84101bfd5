#include "sodium_init.h"

#include <sodium.h>

namespace quorin::games {

void ensure_sodium() {
  // Only verification, hashing and point arithmetic are used here, none of which needs the
  // randomness whose absence is sodium_init's one failure, so its answer does not matter.
  static const int ready = sodium_init();
  static_cast<void>(ready);
}

}  // namespace quorin::games
