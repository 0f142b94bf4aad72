#pragma once
// Drag and drop of files onto a window.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kFileDropPluginName = "FileDropPlugin";
inline constexpr const char* kFileDropPluginChannel = "tarnwick/file_drop";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterFileDropPlugin(UiEnginePluginRegistrarRef registrar);
