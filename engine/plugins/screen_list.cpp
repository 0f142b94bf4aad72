#include "engine/plugins/screen_list.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterScreenListPlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kScreenListPluginChannel);
}
