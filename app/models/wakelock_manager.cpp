/*
 * Keeps the keys of the pages that asked to stay awake in a set and calls the keep-awake service
 * just when the first key enters and the last one leaves, so held_ is true exactly while the set
 * has keys.
 */
#include "app/models/wakelock_manager.h"

#include "app/shell/common.h"
#include "app/shell/shell_context.h"

namespace tarnwick::app::models {

namespace {
constexpr const char* kRegistryTag = "wakelock";
}

WakelockManager& WakelockManager::of(ShellContext& ctx) {
  if (auto found = ctx.registry.find<WakelockManager>(kRegistryTag)) return *found;
  const std::string app = ctx.appName().empty() ? std::string("TarnwickTechnician") : ctx.appName();
  return install(ctx, platform::gui::makeDesktopKeepAwake(app, "A remote session is open"));
}

WakelockManager& WakelockManager::useForTesting(ShellContext& ctx, std::unique_ptr<platform::gui::KeepAwake> service) {
  return install(ctx, std::move(service));
}

WakelockManager& WakelockManager::install(ShellContext& ctx, std::unique_ptr<platform::gui::KeepAwake> service) {
  auto manager = std::make_shared<WakelockManager>(ctx, std::move(service));
  ctx.registry.put(kRegistryTag, manager, true);
  return *ctx.registry.find<WakelockManager>(kRegistryTag);
}

void WakelockManager::enable(const std::string& key) {
  // An unset option counts as allowed; switching it off later leaves keys already in the set until
  // their disable().
  if (!mainGetLocalBoolOptionSync(ctx_, "keep-awake-during-outgoing-sessions").value_or(true)) return;
  // A repeated key is stored once, so one disable() undoes several enables.
  keys_.insert(key);
  if (held_) return;
  held_ = true;
  if (service_) service_->setAwake(true);
}

void WakelockManager::disable(const std::string& key) {
  keys_.erase(key);
  // With keys a and b, disabling a stops here; disabling b goes on to release.
  if (!keys_.empty() || !held_) return;
  if (service_) service_->setAwake(false);
  held_ = false;
}

}  // namespace tarnwick::app::models
