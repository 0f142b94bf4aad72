/*
 * Answers the UI's questions about the screens from a fresh query of the monitors on each call.
 * Change messages come from the base class over the same channel.
 */
#include "engine/plugins/screen_list.h"

#include "engine/plugins/screens.h"

namespace tarnwick::engine::plugins {
namespace {

class ScreenListPlugin final : public ScreenWatchingPlugin {
 public:
  explicit ScreenListPlugin(PluginRegistrar& registrar) : ScreenWatchingPlugin(registrar, kScreenListPluginChannel) {
    on("getScreens", [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(screenListValue()); });
    on("getPrimaryScreen", [](const MethodCall&, std::unique_ptr<MethodResult> result) {
      for (const auto& monitor : platform::gui::monitors())
        if (monitor.primary) return result->success(screenValue(monitor));
      // Reached when no monitor is marked primary; the caller then gets a success without a value,
      // not an error.
      result->success();
    });
  }
};

}  // namespace
}  // namespace tarnwick::engine::plugins

extern "C" void RegisterScreenListPlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::ScreenListPlugin>(ref);
}
