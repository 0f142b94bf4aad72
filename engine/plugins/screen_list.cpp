#include "engine/plugins/screen_list.h"

#include "engine/plugins/screens.h"

extern "C" void RegisterScreenListPlugin(UiEnginePluginRegistrarRef ref) {
  using namespace tarnwick::engine;
  using namespace tarnwick::engine::plugins;
  auto* registrar = PluginRegistrar::fromRef(ref);
  if (!registrar) return;
  auto plugin = std::make_unique<ScreenWatchingPlugin>(*registrar, kScreenListPluginChannel);
  plugin->on("getScreens", [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(screenListValue()); });
  plugin->on("getPrimaryScreen", [](const MethodCall&, std::unique_ptr<MethodResult> result) {
    for (const auto& monitor : tarnwick::platform::gui::monitors())
      if (monitor.primary) return result->success(screenValue(monitor));
    result->success();
  });
  registrar->addPlugin(std::move(plugin));
}
