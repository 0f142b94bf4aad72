#pragma once
// One window's context. The windows of the viewer share the Qt main thread, so whatever the
// UI treats as a global of its window lives here and is reached through this one object:
// the engine that runs the window, its timers and plugin channels, the binding to the core
// and the shell context over it. Nothing of a window is a static.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/native/lifetime.h"
#include "app/window/window_wiring.h"
#include "app/native/bridge_environment.h"
#include "app/native/platform_ffi.h"
#include "engine/method_channel.h"
#include "engine/ui_host.h"

namespace tarnwick::app {

class ShellContext;
class ShellCore;
class DialogCore;
class UiTimers;
class DesktopTabController;
class CorvexaMultiWindowManager;
class StateGlobal;
class WindowCore;
class WindowPositions;
class TarnwickApi;
class UpdateCore;
class TarnwickUiDiagnostics;
class TarnwickManageUsersWindow;
enum class DesktopTabType;
enum class WindowType;

class AccountModels;

class WindowContext {
 public:
  WindowContext(engine::UiHost& host, std::unique_ptr<BridgeEnvironment> environment = makeSystemBridgeEnvironment(),
             DebugLog log = {});
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  engine::UiHost& host() { return host_; }
  UiTimers& timers() { return *timers_; }

  // The window's binding to the core and its app-wide event registry; empty until bind.
  PlatformFFI& platformFFI() { return platformFFI_; }

  // Binds the window to the core (every window binds its own) and builds the window's
  // shell context over it. The shell context exists only once this succeeded.
  QCoro::Task<std::expected<void, std::string>> bind(PlatformFFI::InitOptions options);
  ShellContext* shell() { return shell_.get(); }
  // Hands in what the window's owner builds above the context; before the shell is made.
  void wire(std::unique_ptr<WindowWiring> wiring) { wiring_ = std::move(wiring); }
  // Tests: the shell context over a core of the test's, without a binding.
  void useShellForTesting(ShellCore& core);

  // The engine plugins the window speaks to.
  engine::MethodChannel& windowManagement() { return windowManagement_; }
  engine::MethodChannel& multiWindow() { return multiWindow_; }
  engine::MethodChannel& windowSize() { return windowSize_; }
  engine::MethodChannel& links() { return links_; }

  // This window's id from the multi-window service; none in the main window.
  std::optional<int> windowId;
  // This window's session kind; none in the main window and the other main-kind windows.
  std::optional<WindowType> windowKind;
  // A window-controller method ("show", "close", "isMaximized", ...) on this window: the
  // window-management plugin drives the main window, the multi-window plugin a sub-window
  // by its id.
  void callOwnWindow(const std::string& method, engine::EncodableMap arguments = {},
                     engine::MethodReplyHandler onReply = {});

  // One call another window makes to this one: its argument as sent (text or a map), the
  // sender's id, and the reply to give.
  using WindowCall = std::function<void(const engine::EncodableValue& argument, int fromWindowId,
                                        std::unique_ptr<engine::MethodResult> result)>;
  using OtherWindowCall = std::function<void(const std::string& method, const engine::EncodableValue& argument,
                                             int fromWindowId, std::unique_ptr<engine::MethodResult> result)>;
  // The calls a window answers, by method; `otherwise` answers every other method (unset: not
  // implemented). Each kind of window sets its table once its pages are built.
  struct WindowCalls {
    std::map<std::string, WindowCall, std::less<>> byMethod;
    OtherWindowCall otherwise;
  };
  void setWindowCalls(WindowCalls calls) { windowCalls_ = std::move(calls); }
  // This window's own events ("focus", "blur", "move", "resize", "minimize", "maximize",
  // "unmaximize", "restore", "close"), from whichever plugin drives the window.
  int listenWindowEvents(std::function<void(const std::string& event)> listener);
  void unlistenWindowEvents(int id);

  // The window's tab controller, which the pages of the window find here.
  DesktopTabController* tabController() { return wiring_ ? wiring_->tabController() : nullptr; }
  DesktopTabController& makeTabController(DesktopTabType type) { return wiring_->makeTabController(*this, type); }
  // Takes the window's tab controller out of the registry (its page went away).
  void releaseTabController() { wiring_->releaseTabController(); }

  // The window's multi-window manager, made on first use.
  CorvexaMultiWindowManager& windowManager();
  // The main window's side of the Manage Users window, made on first use; null until then.
  TarnwickManageUsersWindow& manageUsersWindow() { return wiring_->manageUsersWindow(*this); }
  TarnwickManageUsersWindow* manageUsersWindowIfMade() const { return wiring_ ? wiring_->manageUsersWindowIfMade() : nullptr; }
  // Closes the Manage Users window, when there is one.
  QCoro::Task<void> closeManageUsersWindow();
  // Closes the tab of `id` (all tabs: none) as the window's kind closes a connection.
  void closeConnection(const std::optional<std::string>& id) { if (wiring_) wiring_->closeConnection(*this, id); }

  // The window's own condition (full screen, maximised, focus, ...).
  StateGlobal& stateGlobal() { return *stateGlobal_; }
  // The saved frames of this window and the windows it places; made on first use.
  WindowPositions& positions();
  // The core calls of window placement; null until bound.
  WindowCore* windowCore() { return windowCore_; }
  void useWindowCoreForTesting(WindowCore& core) { windowCore_ = &core; }
  // The core calls of the update flow, over the window's binding; made on first use.
  UpdateCore& updateCore();
  void useUpdateCoreForTesting(UpdateCore& core) { updateCore_ = &core; }

  // Expires when the window goes; work scheduled for later checks it first.
  LifetimeToken aliveToken() const { return lifetime_.token(); }

  // A session that could not be opened after its request was accepted: the main window
  // shows the message (set by the window's page), and the debug output has it too.
  std::function<void(const std::string&)> showMessage;
  void showOpeningFailure(const std::string& message);

  // The display a Tendline session of several displays shows under a tab key, when the
  // session pages know one (the tab label names it).
  std::function<std::optional<int>(const std::string& key)> currentDisplayOf;
  // The web-service client of the live console page (main window of the technician app);
  // the main window serves the session windows' service requests with it.
  std::shared_ptr<TarnwickApi> activeConsoleApi;

  // The account server's refresh of the signed-in user (the main window's models).
  std::function<void()> refreshCurrentUser;
  // The window's account, address books and device groups; null until the window is bound.
  AccountModels* account() const { return wiring_ ? wiring_->account() : nullptr; }

  // The terminal window's close of all its tabs, when it has one.
  std::function<void()> terminalWindowClose;

  // The folder of the module's pictures ("assets/..." names resolve in it).
  std::string assetsRoot;

  void log(const std::string& line) const;
  // Runs before every debug line is printed (the technician app's diagnostics log).
  void addLogHook(std::function<void(const std::string&)> hook) { logHooks_.push_back(std::move(hook)); }
  // The window's UI diagnostics log, once installed.
  std::shared_ptr<TarnwickUiDiagnostics> diagnostics;

 private:
  void makeShell(ShellCore& core);
  void windowEvent(const std::string& event);

  engine::UiHost& host_;
  DebugLog log_;
  std::vector<std::function<void(const std::string&)>> logHooks_;
  std::unique_ptr<UiTimers> timers_;
  engine::MethodChannel windowManagement_;
  engine::MethodChannel multiWindow_;
  engine::MethodChannel windowSize_;
  engine::MethodChannel links_;
  engine::MethodChannel urlLaunch_;
  PlatformFFI platformFFI_;
  std::unique_ptr<ShellCore> core_;
  std::unique_ptr<DialogCore> dialogCore_;
  std::unique_ptr<ShellContext> shell_;
  std::unique_ptr<CorvexaMultiWindowManager> windowManager_;
  std::unique_ptr<StateGlobal> stateGlobal_;
  std::unique_ptr<WindowCore> ownWindowCore_;
  WindowCore* windowCore_ = nullptr;
  std::unique_ptr<WindowPositions> positions_;
  std::unique_ptr<UpdateCore> ownUpdateCore_;
  UpdateCore* updateCore_ = nullptr;
  std::unique_ptr<WindowWiring> wiring_;
  WindowCalls windowCalls_;
  std::map<int, std::function<void(const std::string&)>> eventListeners_;
  int lastEventListener_ = 0;
  Lifetime lifetime_;
};

}  // namespace tarnwick::app
