#include "engine/plugins/texture_rgba.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterRgbaTexturePlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kRgbaTexturePluginChannel);
}
