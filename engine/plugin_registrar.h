#pragma once
// What one plugin gets of the engine it is registered with.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/plugin.h"
#include "engine/ui_engine.h"
#include "platform/gui/message.h"

namespace tarnwick::engine {

class Engine;

// Handles a message of the top-level window; a value means "handled, with this result".
using TopLevelMessageDelegate =
    std::function<std::optional<intptr_t>(platform::gui::WindowHandle window, const platform::gui::Message& message)>;

class PluginRegistrar {
 public:
  PluginRegistrar(Engine& engine, std::string pluginName) : engine_(engine), name_(std::move(pluginName)) {}
  static PluginRegistrar* fromRef(UiEnginePluginRegistrarRef ref) { return reinterpret_cast<PluginRegistrar*>(ref); }
  UiEnginePluginRegistrarRef ref() { return reinterpret_cast<UiEnginePluginRegistrarRef>(this); }

  const std::string& pluginName() const { return name_; }
  Engine& engine() { return engine_; }
  // The platform end of the engine's messenger.
  BinaryMessenger& messenger();
  // The engine's view window.
  platform::gui::WindowHandle viewWindow() const;
  // Keeps the plugin alive as long as the engine.
  void addPlugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }
  // The first plugin of this registrar that is a T, for the test harness.
  template <class T>
  T* findPlugin() const {
    for (const auto& plugin : plugins_)
      if (auto* found = dynamic_cast<T*>(plugin.get())) return found;
    return nullptr;
  }
  void addTopLevelMessageDelegate(TopLevelMessageDelegate delegate);

 private:
  Engine& engine_;
  std::string name_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace tarnwick::engine
