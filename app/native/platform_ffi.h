#pragma once
// A UI instance's binding to the core: opens the library, makes the instance's CorvexaImpl,
// runs the app-wide event stream and its handler registry, and reads frames in place.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "app/native/bridge_environment.h"
#include "base/json/strict_json.h"
#include "app/native/core_library.h"
#include "app/native/corvexa_impl.h"
#include "app/native/lifetime.h"
#include "bridge/posted_object.h"

namespace tarnwick::app {

using CoreEvent = base::Json;  // a JSON object with a "name"
// A handler may throw; the failure ends that event's run.
using CoreEventHandler = std::function<QCoro::Task<void>(const CoreEvent&)>;
using DebugLog = std::function<void(const std::string&)>;

class PlatformFFI {
 public:
  struct InitOptions {
    InitOptions(std::string type, std::optional<int64_t> window = std::nullopt, bool connectionManager = false)
        : appType(std::move(type)), windowId(window), connectionManagerProcess(connectionManager) {}

    std::string appType;                     // "main", "cm", "remote", "file transfer", ...
    std::optional<int64_t> windowId;         // this UI instance's window id, when it has one
    bool connectionManagerProcess = false;   // the process kind the UI entry chose
    std::string libraryName = kCoreLibraryName;
    tw_post_object_fn postFunction = nullptr;  // the engine's native post function
  };

  explicit PlatformFFI(std::unique_ptr<BridgeEnvironment> environment = makeSystemBridgeEnvironment(), DebugLog log = {});
  ~PlatformFFI();
  PlatformFFI(const PlatformFFI&) = delete;
  PlatformFFI& operator=(const PlatformFFI&) = delete;

  // Binds the instance. Fails only when the library cannot be opened; later failures are
  // written to the debug log and leave the instance unbound.
  QCoro::Task<std::expected<void, std::string>> init(InitOptions options);

  // The instance's binding; null until init has bound it.
  CorvexaImpl* ffiBind() { return _ffiBind.get(); }
  const std::string& appType() const { return _appType; }
  const std::string& documentsFolder() const { return _documentsFolder; }
  const std::string& homeFolder() const { return _homeFolder; }
  std::optional<int64_t> windowsBuildNumber() const { return _windowsBuildNumber; }
  const std::string& uiVersion() const { return _uiVersion; }

  QCoro::Task<bool> tryHandle(const CoreEvent& event);
  bool registerEventHandler(const std::string& eventName, const std::string& handlerName, CoreEventHandler handler,
                            bool replace = false);
  void unregisterEventHandler(const std::string& eventName, const std::string& handlerName);
  void setEventCallback(CoreEventHandler callback) { _fallback = std::move(callback); }
  QCoro::Task<bool> invokeMethod(const std::string& method, const std::string& arguments);
  BridgeResult<std::string> translate(const std::string& name, const std::string& locale);
  QCoro::Task<std::string> getVersion();

  // Frames, read in place: the view stays valid until nextRgba for the same display.
  std::optional<std::span<const uint8_t>> getRgba(const std::string& sessionId, int32_t display, size_t length);
  BridgeResult<void> nextRgba(const std::string& sessionId, uintptr_t display);
  BridgeResult<uint64_t> getRgbaSize(const std::string& sessionId, uintptr_t display);
  BridgeResult<void> registerGpuTexture(const std::string& sessionId, uintptr_t display, uintptr_t output);
  BridgeResult<void> registerPixelbufferTexture(const std::string& sessionId, uintptr_t display, uintptr_t pointer);

 private:
  struct Registration {
    std::string handlerName;
    CoreEventHandler handler;
  };

  QCoro::Task<void> bind(const InitOptions& options);
  void startGlobalEventStream(const InitOptions& options);
  QCoro::Task<void> handleEventText(std::string text);
  void debug(const std::string& line) const;

  std::unique_ptr<BridgeEnvironment> _environment;
  DebugLog _log;
  std::string _documentsFolder;
  std::string _homeFolder;
  std::vector<std::pair<std::string, std::vector<Registration>>> _handlers;  // insertion-ordered
  std::shared_ptr<CoreLibrary> _library;
  BindingScope _scope;
  std::unique_ptr<CorvexaImpl> _ffiBind;
  std::string _appType;
  CoreEventHandler _fallback;
  CorvexaWire::session_get_rgba_fn _frameReader = nullptr;
  StreamSubscription _eventStream;
  std::optional<int64_t> _windowsBuildNumber;
  std::string _uiVersion;
  // Last, so that it expires before anything a late core reply would touch.
  Lifetime _lifetime;
};

}  // namespace tarnwick::app
