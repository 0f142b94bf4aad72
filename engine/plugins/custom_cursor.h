#pragma once
// Mouse cursors made from images.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kCustomCursorPluginName = "CustomCursorPlugin";
inline constexpr const char* kCustomCursorPluginChannel = "tarnwick/custom_cursor";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterCustomCursorPlugin(UiEnginePluginRegistrarRef registrar);
