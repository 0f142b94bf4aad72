#include "app/models/shortcut_model.h"

#include "app/models/ffi.h"

namespace tarnwick::app::models {

void ShortcutModel::clear() { handlers_.clear(); }

QCoro::Task<void> ShortcutModel::onTriggered(std::string actionId) {
  auto parent = parent_.lock();
  if (!parent || parent->closed) co_return;
  const auto it = handlers_.find(actionId);
  if (it == handlers_.end()) {
    parent->log("shortcut_triggered: no handler for " + actionId);
    co_return;
  }
  it->second();
}

}  // namespace tarnwick::app::models
