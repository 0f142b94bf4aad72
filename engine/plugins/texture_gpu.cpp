#include "engine/plugins/texture_gpu.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterGpuTexturePlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kGpuTexturePluginChannel);
}
