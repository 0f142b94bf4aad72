/*
 * Answers two queries: the list of screens, and the frame, scale factor and screen of the engine's
 * window. The list needs nothing from the engine, while the window query starts at the engine's
 * root widget, takes its top-level frame in device pixels and asks the platform for the matching
 * monitor.
 */
#include "engine/plugins/window_size.h"

#include <QWidget>

#include "engine/engine_instance.h"
#include "engine/plugins/plugin_arguments.h"
#include "engine/plugins/screens.h"
#include "engine/plugins/window_controller.h"

namespace tarnwick::engine::plugins {
namespace {


class WindowSizePlugin final : public ScreenWatchingPlugin {
 public:
  explicit WindowSizePlugin(PluginRegistrar& registrar) : ScreenWatchingPlugin(registrar, kWindowSizePluginChannel) {
    on("getScreenList", [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(screenListValue()); });
    on("getWindowInfo", [this](const MethodCall&, std::unique_ptr<MethodResult> result) { windowInfo(*result); });
  }

 private:
  void windowInfo(MethodResult& result) {
    QWidget* root = registrar().engine().rootWidget();
    // A missing root widget is answered as an error, so the UI can tell it from a window that
    // merely has no screen.
    if (!root) return result.error("NO_WINDOW", "the engine has no window");
    const QRect frame = deviceFrame(root->window());
    // The far edges are computed as start plus size because QRect::right() is one less: x 100 and
    // width 800 give 900 here, where right() gives 899.
    const platform::gui::Rect rect{frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()};
    auto monitor = platform::gui::monitorInfo(platform::gui::monitorFromRect(rect, platform::gui::MonitorFallback::Nearest));
    EncodableMap info;
    info.emplace("frame", rectValue(frame));
    info.emplace("scaleFactor", root->devicePixelRatioF());
    // The "screen" key is present either way, with null when no monitor was found.
    if (monitor)
      info.emplace("screen", screenValue(*monitor));
    else
      info.emplace("screen", EncodableValue());
    result.success(EncodableValue(std::move(info)));
  }
};

}  // namespace
}  // namespace tarnwick::engine::plugins

extern "C" void RegisterWindowSizePlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::WindowSizePlugin>(ref);
}
