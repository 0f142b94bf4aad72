#include "engine/plugins/window_size.h"

#include <QWidget>

#include "engine/engine_instance.h"
#include "engine/plugins/plugin_arguments.h"
#include "engine/plugins/screens.h"
#include "engine/plugins/window_controller.h"

extern "C" void RegisterWindowSizePlugin(UiEnginePluginRegistrarRef ref) {
  using namespace tarnwick::engine;
  using namespace tarnwick::engine::plugins;
  namespace gui = tarnwick::platform::gui;
  auto* registrar = PluginRegistrar::fromRef(ref);
  if (!registrar) return;
  auto plugin = std::make_unique<ScreenWatchingPlugin>(*registrar, kWindowSizePluginChannel);
  plugin->on("getScreenList", [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(screenListValue()); });
  Engine* engine = &registrar->engine();
  plugin->on("getWindowInfo", [engine](const MethodCall&, std::unique_ptr<MethodResult> result) {
    QWidget* root = engine->rootWidget();
    if (!root) return result->error("NO_WINDOW", "the engine has no window");
    const QRect frame = deviceFrame(root->window());
    const gui::Rect rect{frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()};
    auto monitor = gui::monitorInfo(gui::monitorFromRect(rect, gui::MonitorFallback::Nearest));
    EncodableMap info;
    info.emplace("frame", rectValue(frame));
    info.emplace("scaleFactor", root->devicePixelRatioF());
    if (monitor)
      info.emplace("screen", screenValue(*monitor));
    else
      info.emplace("screen", EncodableValue());
    result->success(EncodableValue(std::move(info)));
  });
  registrar->addPlugin(std::move(plugin));
}
