#pragma once
// The owner of one window. It holds the window's context, the services that run beside the
// pages, and the pages, in this order, and destroys them in reverse: every page goes while
// the context it was built with, and everything that context owns, still exists.
#include <memory>
#include <vector>

#include <QPointer>

#include "app/native/bridge_environment.h"
#include "app/native/platform_ffi.h"
#include "engine/ui_host.h"

class QObject;

namespace tarnwick::app {

class UiInstance;
class AppRoot;
class InstallCore;
class UiTimer;

class WindowRoot {
 public:
  explicit WindowRoot(engine::UiHost& host, std::unique_ptr<BridgeEnvironment> environment = makeSystemBridgeEnvironment(),
                      DebugLog log = {});
  // The pages first, the last one taken first, then whatever else the window's view still
  // holds, then the services, then the context.
  ~WindowRoot();
  WindowRoot(const WindowRoot&) = delete;
  WindowRoot& operator=(const WindowRoot&) = delete;

  UiInstance& instance() { return *instance_; }
  engine::UiHost& host();

  // The services, each set once by the window's start.
  void setFirstFrameWatcher(std::unique_ptr<QObject> watcher);
  void setAppRoot(std::unique_ptr<AppRoot> root);
  // The install window's core calls, which its page uses for as long as it lives.
  InstallCore& setInstallCore(std::unique_ptr<InstallCore> core);
  void setUiMap(std::unique_ptr<UiTimer> map);

  // Takes a page, or the state object behind a window's pages, into the window. Pages go
  // before everything else of the window, in the reverse of the order they were taken in.
  template <class T>
  T* adopt(T* page) {
    pages_.emplace_back(page);
    return page;
  }

  // The first page taken of type T; null when there is none (or it went).
  template <class T>
  T* pageForTesting() const {
    for (const auto& page : pages_)
      if (auto* found = dynamic_cast<T*>(page.data())) return found;
    return nullptr;
  }

 private:
  void destroyPages();

  std::unique_ptr<UiInstance> instance_;
  std::unique_ptr<QObject> firstFrameWatcher_;
  std::unique_ptr<AppRoot> appRoot_;
  std::unique_ptr<InstallCore> installCore_;
  std::unique_ptr<UiTimer> uiMap_;
  std::vector<QPointer<QObject>> pages_;
};

}  // namespace tarnwick::app
