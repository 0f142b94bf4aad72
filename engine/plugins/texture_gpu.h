#pragma once
// Textures that the core draws into on the GPU.
#include "engine/ui_engine.h"

namespace tarnwick::engine::plugins {
inline constexpr const char* kGpuTexturePluginName = "GpuTexturePlugin";
inline constexpr const char* kGpuTexturePluginChannel = "gpu_texture_renderer";
}  // namespace tarnwick::engine::plugins

extern "C" UI_ENGINE_EXPORT void RegisterGpuTexturePlugin(UiEnginePluginRegistrarRef registrar);
