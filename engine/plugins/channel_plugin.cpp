/*
 * Routes the calls of one channel to handlers by method name, looked up per call, so on() may add
 * or replace them after construction.
 */
#include "engine/plugins/channel_plugin.h"

namespace tarnwick::engine::plugins {

ChannelPlugin::ChannelPlugin(PluginRegistrar& registrar, const std::string& channel)
    : registrar_(registrar), channel_(registrar.messenger(), channel) {
  channel_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    auto it = handlers_.find(call.method);
    if (it == handlers_.end()) {
      result->notImplemented();
      return;
    }
    it->second(call, std::move(result));
  });
}

// The installed handler captures `this` and must not outlive it.
ChannelPlugin::~ChannelPlugin() { channel_.setMethodCallHandler({}); }

}  // namespace tarnwick::engine::plugins
