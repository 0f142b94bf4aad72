#pragma once
// Textures filled from RGBA pixel buffers.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kRgbaTexturePluginName = "RgbaTexturePlugin";
inline constexpr const char* kRgbaTexturePluginChannel = "tarnwick/rgba_texture";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterRgbaTexturePlugin(UiEnginePluginRegistrarRef registrar);
