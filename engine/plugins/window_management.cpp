#include "engine/plugins/window_management.h"

#include "engine/plugins/channel_plugin.h"
#include "platform/gui/foreground.h"
#include "platform/gui/window.h"

namespace tarnwick::engine::plugins {
namespace {

namespace gui = platform::gui;

gui::WindowHandle topLevelOf(gui::WindowHandle window) {
  while (auto parent = gui::parentWindow(window)) window = parent;
  return window;
}

}  // namespace
}  // namespace tarnwick::engine::plugins

extern "C" void RegisterWindowManagementPlugin(UiEnginePluginRegistrarRef ref) {
  using namespace tarnwick::engine;
  using namespace tarnwick::engine::plugins;
  auto* registrar = PluginRegistrar::fromRef(ref);
  if (!registrar) return;
  auto plugin = std::make_unique<ChannelPlugin>(*registrar, kWindowManagementPluginChannel);
  auto view = registrar->viewWindow();
  plugin->on("show", [view](const MethodCall&, std::unique_ptr<MethodResult> result) {
    gui::showWindow(topLevelOf(view), gui::ShowCommand::ShowNormal);
    result->success();
  });
  plugin->on("hide", [view](const MethodCall&, std::unique_ptr<MethodResult> result) {
    gui::showWindow(topLevelOf(view), gui::ShowCommand::Hide);
    result->success();
  });
  plugin->on("focus", [view](const MethodCall&, std::unique_ptr<MethodResult> result) {
    gui::setForegroundWindow(topLevelOf(view));
    gui::setFocus(view);
    result->success();
  });
  registrar->addPlugin(std::move(plugin));
}
