#include "engine/plugins/file_selection.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterFileSelectionPlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kFileSelectionPluginChannel);
}
