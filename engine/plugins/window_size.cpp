#include "engine/plugins/window_size.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterWindowSizePlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kWindowSizePluginChannel);
}
