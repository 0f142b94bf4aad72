#pragma once
// Sub-windows of the viewer, each with its own engine.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kMultiWindowPluginName = "MultiWindowPlugin";
inline constexpr const char* kMultiWindowPluginChannel = "tarnwick/multi_window";
}  // namespace tarnwick::engine::plugins

extern "C" {
// Called with the view controller of every sub-window the plugin creates, before its
// UI entry runs, so that the program can register that window's plugins.
typedef void (*MultiWindowCreatedCallback)(UiEngineViewControllerRef controller);
UI_ENGINE_EXPORT void RegisterMultiWindowPlugin(UiEnginePluginRegistrarRef registrar);
UI_ENGINE_EXPORT void MultiWindowPluginSetWindowCreatedCallback(MultiWindowCreatedCallback callback);
UI_ENGINE_EXPORT MultiWindowCreatedCallback MultiWindowPluginWindowCreatedCallback(void);
}
