#pragma once
// The running engine's own top-level window: shown, hidden and focused by the UI.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kWindowManagementPluginName = "WindowManagementPlugin";
inline constexpr const char* kWindowManagementPluginChannel = "tarnwick/window_management";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterWindowManagementPlugin(UiEnginePluginRegistrarRef registrar);
