#pragma once
// File and folder selection dialogs.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kFileSelectionPluginName = "FileSelectionPlugin";
inline constexpr const char* kFileSelectionPluginChannel = "tarnwick/file_selection";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterFileSelectionPlugin(UiEnginePluginRegistrarRef registrar);
