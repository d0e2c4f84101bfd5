// The public root authorities built into the program, as one PEM bundle.
#pragma once

#include <string>

namespace quorin::games {

const std::string& public_root_bundle();

}  // namespace quorin::games
