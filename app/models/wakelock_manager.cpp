#include "app/models/wakelock_manager.h"

#include "app/common.h"
#include "app/common/shell_context.h"

namespace tarnwick::app {

WakelockManager& WakelockManager::of(ShellContext& ctx) {
  constexpr const char* kTag = "wakelock_manager";
  auto found = ctx.registry.find<WakelockManager>(kTag);
  if (!found) {
    found = std::make_shared<WakelockManager>();
    ShellContext* shell = &ctx;
    found->optionOn = [shell] {
      return mainGetLocalBoolOptionSync(*shell, "keep-awake-during-outgoing-sessions").value_or(true);
    };
    ctx.registry.put(kTag, found, /*permanent=*/true);
  }
  return *found;
}

void WakelockManager::enable(const std::string& key) {
  if (optionOn && !optionOn()) return;
  keys_.insert(key);
}

void WakelockManager::disable(const std::string& key) { keys_.erase(key); }

}  // namespace tarnwick::app
