#pragma once
// The running engine's own top-level window.
//
// Channel "tarnwick/window_management": every method of WindowController
// (engine/plugins/window_controller.h) for this window, and
//   "getWorkAreaAtPointer" -> the work area {"left", "top", "width", "height"} of the
//                             screen under the mouse pointer, or null without screens
// To the UI: "onWindowEvent" {"event": name}, the WindowController events of this
// window ("focus", "blur", "move", "resize", "minimize", "maximize", "unmaximize",
// "restore", "close").
#include "engine/plugins/window_controller.h"
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kWindowManagementPluginName = "WindowManagementPlugin";
inline constexpr const char* kWindowManagementPluginChannel = "tarnwick/window_management";
inline constexpr const char* kWindowEventMethod = "onWindowEvent";
}  // namespace tarnwick::engine::plugins

namespace tarnwick::engine {
class Engine;
namespace plugins {
// The flags of the engine's window as this plugin keeps them; defaults without the plugin.
WindowFlags windowManagementFlagsForTesting(Engine& engine);
}  // namespace plugins
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterWindowManagementPlugin(UiEnginePluginRegistrarRef registrar);
