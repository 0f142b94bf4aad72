#include "engine/plugins/url_launch.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterUrlLaunchPlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kUrlLaunchPluginChannel);
}
