#include "website/quorin_tab.h"

namespace quorin::website {

std::optional<QuorinTab> find_quorin_tab(const framework::AppHandle& app,
                                         std::chrono::milliseconds read_limit) {
  QuorinTab tab(app, kQuorinTabLabel, read_limit);
  if (!tab.exists()) return std::nullopt;
  return tab;
}

}  // namespace quorin::website
