#include "engine/plugins/custom_cursor.h"

#include "engine/plugins/channel_plugin.h"

extern "C" void RegisterCustomCursorPlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kCustomCursorPluginChannel);
}
