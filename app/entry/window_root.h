#pragma once
// The owner of one window, and the root it is composed from: it makes the window's context and
// wires into it what the context hands out but cannot build itself (the models, prompts and
// pages' parts above it), holds the services that run beside the pages, and the pages, in this
// order, and destroys them in reverse: every page goes while the context it was built with, and
// everything that context owns, still exists.
#include <memory>

#include "app/window/window_pages.h"
#include "app/native/bridge_environment.h"
#include "app/native/platform_ffi.h"
#include "engine/ui_host.h"

class QObject;

namespace tarnwick::app {

class WindowContext;
class AppRoot;
class InstallCore;
class UiTimer;

class WindowRoot : public WindowPages {
 public:
  explicit WindowRoot(engine::UiHost& host, std::unique_ptr<BridgeEnvironment> environment = makeSystemBridgeEnvironment(),
                      DebugLog log = {});
  // The pages first, the last one taken first, then whatever else the window's view still
  // holds, then the services, then the context.
  ~WindowRoot();
  WindowRoot(const WindowRoot&) = delete;
  WindowRoot& operator=(const WindowRoot&) = delete;

  engine::UiHost& host();

  // The services, each set once by the window's start.
  void setFirstFrameWatcher(std::unique_ptr<QObject> watcher);
  void setAppRoot(std::unique_ptr<AppRoot> root);
  // The install window's core calls, which its page uses for as long as it lives.
  InstallCore& setInstallCore(std::unique_ptr<InstallCore> core);
  void setUiMap(std::unique_ptr<UiTimer> map);

 private:
  std::unique_ptr<QObject> firstFrameWatcher_;
  std::unique_ptr<AppRoot> appRoot_;
  std::unique_ptr<InstallCore> installCore_;
  std::unique_ptr<UiTimer> uiMap_;
};

}  // namespace tarnwick::app
