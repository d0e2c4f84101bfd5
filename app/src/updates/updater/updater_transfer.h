// One GET of the updater on a libcurl multi handle pumped on the calling thread: the feed
// request and the installer download. The caller's hooks see the final answer's head and then
// its body piece by piece; a cancel predicate is read before the transfer and then at most
// 100 ms apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "quorin/games/trusted_roots.h"
#include "updates/updater/updater_error.h"

namespace quorin::updates {

inline constexpr char kUpdaterUserAgent[] = "quorin-updater/1";
inline constexpr long kUpdaterRedirects = 5;
// The longest time between two readings of a download's cancel.
inline constexpr std::chrono::milliseconds kCancelPeriod{100};

struct TransferRequest {
  std::string url;
  std::string accept;
  std::chrono::milliseconds time_limit{0};  // 0: none
  const games::TrustedRoots* roots = nullptr;
};

struct TransferHooks {
  // The final answer's head (redirects followed); false ends the transfer unread.
  std::function<bool(std::uint16_t status, std::optional<std::uint64_t> content_length)> on_head;
  // One piece of the body; false ends the transfer.
  std::function<bool(std::span<const char> piece)> on_body;
  // Read before the transfer and then at most 100 ms apart; true abandons it.
  std::function<bool()> cancelled;
};

enum class TransferEnd {
  completed,  // the whole answer was read
  stopped,    // a hook answered false
  cancelled,
  failed,  // an error of the HTTP client
};

struct TransferOutcome {
  TransferEnd end = TransferEnd::failed;
  std::optional<UpdaterError> error;  // with failed
};

TransferOutcome run_transfer(const TransferRequest& request, const TransferHooks& hooks);

}  // namespace quorin::updates
