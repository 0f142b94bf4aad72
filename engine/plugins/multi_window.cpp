#include "engine/plugins/multi_window.h"

#include "engine/plugins/channel_plugin.h"

namespace {
// One per process: sub-windows of every engine are made the same way.
MultiWindowCreatedCallback windowCreated = nullptr;
}  // namespace

extern "C" void RegisterMultiWindowPlugin(UiEnginePluginRegistrarRef registrar) {
  tarnwick::engine::plugins::registerChannelOnlyPlugin(registrar, tarnwick::engine::plugins::kMultiWindowPluginChannel);
}

extern "C" void MultiWindowPluginSetWindowCreatedCallback(MultiWindowCreatedCallback callback) { windowCreated = callback; }

extern "C" MultiWindowCreatedCallback MultiWindowPluginWindowCreatedCallback(void) { return windowCreated; }
