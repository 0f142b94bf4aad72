#pragma once
// One running UI engine: the UI module instance with its messenger, plugins, timers
// and the view it draws into.
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/texture_registry.h"
#include "engine/messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/project.h"
#include "engine/timers.h"
#include "engine/ui_host.h"
#include "platform/gui/window_handle.h"

namespace tarnwick::engine {

class Engine final : public UiHost {
 public:
  // None when the UI module cannot be loaded or has no entry. The entry is called on
  // the loop's next turn, after the caller has registered its plugins.
  static std::unique_ptr<Engine> start(const Project& project, platform::gui::WindowHandle view);
  ~Engine() override;

  static Engine* fromRef(UiEngineRef ref) { return reinterpret_cast<Engine*>(ref); }
  UiEngineRef ref() { return reinterpret_cast<UiEngineRef>(this); }

  // UiHost
  BinaryMessenger& messenger() override { return messenger_.uiEnd(); }
  QWidget* rootWidget() override;
  EngineTimers& timers() override { return timers_; }
  const std::vector<std::string>& entryArguments() const override { return project_.entryArguments; }
  void addShutdownHook(std::function<void()> hook) override { shutdownHooks_.push_back(std::move(hook)); }

  BinaryMessenger& platformMessenger() { return messenger_.platformEnd(); }
  const Project& project() const { return project_; }
  platform::gui::WindowHandle viewWindow() const { return view_; }
  PluginRegistrar& registrar(const std::string& pluginName);
  // The registrar of that name when one was asked for.
  PluginRegistrar* findRegistrar(const std::string& pluginName) const;
  // The textures this engine's plugins made; released when the engine ends.
  TextureRegistry& textures() { return textures_; }
  // Plugin names in the order their registrars were first asked for.
  std::vector<std::string> pluginNames() const;

  void setNextFrameCallback(std::function<void()> callback) { nextFrame_ = std::move(callback); }
  // Called once a frame of the view has been drawn.
  void frameDrawn();
  void reloadSystemFonts();
  int fontReloadsForTesting() const { return fontReloads_; }

  void addTopLevelMessageDelegate(TopLevelMessageDelegate delegate) { delegates_.push_back(std::move(delegate)); }
  std::optional<intptr_t> handleTopLevelMessage(platform::gui::WindowHandle window, const platform::gui::Message& message);

 private:
  Engine(Project project, platform::gui::WindowHandle view, TarnwickUiEntry entry);
  void runEntry();

  Project project_;
  platform::gui::WindowHandle view_;
  TarnwickUiEntry entry_;
  Messenger messenger_;
  EngineTimers timers_;
  TextureRegistry textures_;  // outlives the plugins, which release into it as they go
  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
  std::vector<TopLevelMessageDelegate> delegates_;
  std::function<void()> nextFrame_;
  std::vector<std::function<void()>> shutdownHooks_;
  int fontReloads_ = 0;
  std::unique_ptr<QObject> context_;
};

}  // namespace tarnwick::engine
