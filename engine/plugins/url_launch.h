#pragma once
// Opening URLs in the user's programs.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kUrlLaunchPluginName = "UrlLaunchPlugin";
inline constexpr const char* kUrlLaunchPluginChannel = "tarnwick/url_launch";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterUrlLaunchPlugin(UiEnginePluginRegistrarRef registrar);
