#pragma once
// The list of screens.
//
// Channel "tarnwick/screen_list" (screens as in engine/plugins/screens.h):
//   "getScreens"        -> list of screens
//   "getPrimaryScreen"  -> the primary screen, or null without screens
// To the UI: "onScreensChanged" with the new list of screens.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kScreenListPluginName = "ScreenListPlugin";
inline constexpr const char* kScreenListPluginChannel = "tarnwick/screen_list";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterScreenListPlugin(UiEnginePluginRegistrarRef registrar);
