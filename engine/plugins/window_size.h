#pragma once
// Screens with their frames, work areas and scale factors, and the screen of the
// engine's own window.
//
// Channel "tarnwick/window_size" (screens as in engine/plugins/screens.h):
//   "getScreenList"  -> list of screens
//   "getWindowInfo"  -> {"frame": the window's frame, "scaleFactor": double,
//                        "screen": the screen that holds most of the window}
// To the UI: "onScreensChanged" with the new list of screens.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kWindowSizePluginName = "WindowSizePlugin";
inline constexpr const char* kWindowSizePluginChannel = "tarnwick/window_size";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterWindowSizePlugin(UiEnginePluginRegistrarRef registrar);
