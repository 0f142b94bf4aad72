/*
 * Answers method calls about the engine's own top-level window and reports that window's events
 * back over the same channel. Calls named by WindowController::methodNames() go to the single
 * controller held here, and its event sink turns each event name into a call to the UI. The work
 * area under the pointer is answered from the platform's monitor data without the controller. The
 * flags reader for tests looks the plugin up through its registrar and asks that same controller.
 */
#include "engine/plugins/window_management.h"

#include <QRect>

#include "engine/engine_instance.h"
#include "engine/plugins/channel_plugin.h"
#include "engine/plugins/plugin_arguments.h"
#include "engine/plugins/window_controller.h"
#include "platform/gui/cursor.h"
#include "platform/gui/monitors.h"

namespace tarnwick::engine::plugins {
namespace {


class WindowManagementPlugin final : public ChannelPlugin {
 public:
  // The base class is constructed before window_ and destroyed after it, so the sink's use of
  // channel() stays within the base's lifetime.
  explicit WindowManagementPlugin(PluginRegistrar& registrar)
      : ChannelPlugin(registrar, kWindowManagementPluginChannel),
        window_(registrar.engine().rootWidget(), [this](const std::string& event) {
          channel().invokeMethod(kWindowEventMethod, EncodableValue(EncodableMap{{EncodableValue("event"), EncodableValue(event)}}));
        }) {
    for (const auto& name : WindowController::methodNames())
      on(name, [this, name](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        // The returned bool is not needed, because the names registered here come from the
        // controller's own list.
        window_.handle(name, call.arguments, *result);
      });
    on("getWorkAreaAtPointer", [](const MethodCall&, std::unique_ptr<MethodResult> result) {
      // Without a known pointer position the default point is used, and the Nearest fallback then
      // picks the closest screen.
      auto pointer = platform::gui::cursorPosition().value_or(platform::gui::Point{});
      auto monitor = platform::gui::monitorInfo(platform::gui::monitorFromPoint(pointer, platform::gui::MonitorFallback::Nearest));
      if (!monitor) return result->success();
      const auto& area = monitor->workArea;
      result->success(rectValue(QRect(area.left, area.top, area.width(), area.height())));
    });
  }

  WindowController& window() { return window_; }

 private:
  WindowController window_;
};

}  // namespace

// Default flags come back when the registrar or the plugin is missing, so visible == false can
// also mean that there is no plugin.
WindowFlags windowManagementFlagsForTesting(Engine& engine) {
  auto* registrar = engine.findRegistrar(kWindowManagementPluginName);
  auto* plugin = registrar ? registrar->findPlugin<WindowManagementPlugin>() : nullptr;
  return plugin ? plugin->window().flags() : WindowFlags{};
}

}  // namespace tarnwick::engine::plugins

extern "C" void RegisterWindowManagementPlugin(UiEnginePluginRegistrarRef ref) {
  tarnwick::engine::plugins::registerPlugin<tarnwick::engine::plugins::WindowManagementPlugin>(ref);
}
