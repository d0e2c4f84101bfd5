// The scripts that give a page with the command channel its global object `__QUORIN__`:
//   __QUORIN__.core.invoke(name, args) -> Promise (rejects with a string)
//   __QUORIN__.event.listen(name, handler) -> unlisten function; handler({event, payload})
// Calls made before the channel is up are queued and sent once it is.
#pragma once

#include <string>
#include <vector>

#include "quorin/platform/result.h"

namespace quorin::framework {

// Qt's qwebchannel.js followed by the global object's script, to be placed at document
// creation in the main world. Fails when Qt's script cannot be read.
Result<std::vector<std::string>, std::string> channel_scripts();

}  // namespace quorin::framework
