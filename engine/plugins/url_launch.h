#pragma once
// Opening addresses in the user's programs (the desktop's browser, mail program or
// file browser).
//
// Channel "tarnwick/url_launch":
//   "launch" {"url": text}    -> bool, whether the desktop took it
//   "canLaunch" {"url": text} -> bool, whether it is an absolute address this plugin opens
// A file address names a Windows path (file:///C:/Users/..., file://server/share/...),
// opened where platform/fs keeps it.
#include <functional>
#include <string>

#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kUrlLaunchPluginName = "UrlLaunchPlugin";
inline constexpr const char* kUrlLaunchPluginChannel = "tarnwick/url_launch";
inline constexpr size_t kMaxUrlLength = 64 * 1024;
}  // namespace tarnwick::engine::plugins

namespace tarnwick::engine {
class Engine;
namespace plugins {
// Replaces how this engine's plugin opens addresses (the host form: file addresses
// already mapped); false without the plugin.
bool setUrlOpenerForTesting(Engine& engine, std::function<bool(const std::string& url)> opener);
}  // namespace plugins
}  // namespace tarnwick::engine

extern "C" UI_ENGINE_EXPORT void RegisterUrlLaunchPlugin(UiEnginePluginRegistrarRef registrar);
