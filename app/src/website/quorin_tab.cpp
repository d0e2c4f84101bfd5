#include "website/quorin_tab.h"

namespace quorin::website {

std::optional<QuorinTab> find_quorin_tab(const framework::AppHandle& app) {
  QuorinTab tab(app, kQuorinTabLabel);
  if (!tab.exists()) return std::nullopt;
  return tab;
}

}  // namespace quorin::website
