#pragma once
// Screens with their frames and scale factors.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kWindowSizePluginName = "WindowSizePlugin";
inline constexpr const char* kWindowSizePluginChannel = "tarnwick/window_size";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterWindowSizePlugin(UiEnginePluginRegistrarRef registrar);
