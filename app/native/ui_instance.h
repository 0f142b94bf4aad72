#pragma once
// One window's context. The windows of the viewer share the Qt main thread, so whatever the
// UI treats as a global of its window lives here and is reached through the context the
// window's pages are built with; nothing of it is a static.
#include <memory>

#include "app/native/bridge_environment.h"
#include "app/native/platform_ffi.h"

namespace tarnwick::app {

class UiInstance {
 public:
  explicit UiInstance(std::unique_ptr<BridgeEnvironment> environment = makeSystemBridgeEnvironment(), DebugLog log = {})
      : _platformFFI(std::move(environment), std::move(log)) {}
  UiInstance(const UiInstance&) = delete;
  UiInstance& operator=(const UiInstance&) = delete;

  // The window's binding to the core and its app-wide event registry; empty until its init.
  PlatformFFI& platformFFI() { return _platformFFI; }

 private:
  PlatformFFI _platformFFI;
};

}  // namespace tarnwick::app
