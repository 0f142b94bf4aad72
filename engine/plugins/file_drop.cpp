#include "engine/plugins/file_drop.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterFileDropPlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kFileDropPluginChannel);
}
