#pragma once
// A plugin that serves one method channel. Calls of methods it has no handler for
// are answered "not implemented".
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/method_channel.h"
#include "engine/plugin_registrar.h"

namespace tarnwick::engine::plugins {

class ChannelPlugin : public Plugin {
 public:
  using Handler = std::function<void(const MethodCall&, std::unique_ptr<MethodResult>)>;
  ChannelPlugin(PluginRegistrar& registrar, const std::string& channel);
  // Takes its handler off the channel: the messenger outlives the plugins.
  ~ChannelPlugin() override;
  void on(const std::string& method, Handler handler) { handlers_[method] = std::move(handler); }
  MethodChannel& channel() { return channel_; }
  PluginRegistrar& registrar() { return registrar_; }

 private:
  PluginRegistrar& registrar_;
  MethodChannel channel_;
  std::map<std::string, Handler> handlers_;
};

// Registers a T made with the registrar (a Plugin whose constructor takes the
// registrar) for the registrar's engine; nothing for a null registrar.
template <class T>
void registerPlugin(UiEnginePluginRegistrarRef ref) {
  if (auto* registrar = PluginRegistrar::fromRef(ref)) registrar->addPlugin(std::make_unique<T>(*registrar));
}

}  // namespace tarnwick::engine::plugins
