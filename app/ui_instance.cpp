/*
 * Sets up what one window runs on: channels to the engine's plugins, the binding to the core, and
 * the shell context built over them. bind() makes the shell once the core is bound, and
 * useShellForTesting() makes it over a core the caller supplies. Both go through makeShell(),
 * which copies assetsRoot and windowId at that moment, so these must be set beforehand. The tab
 * controller and the window manager are made on request.
 */
#include "app/ui_instance.h"

#include <cstdio>

#include "app/common/corvexa_shell_core.h"
#include "app/common/engine_ui_timers.h"
#include "app/common/shell_context.h"
#include "app/desktop/tab/desktop_tab_controller.h"
#include "app/desktop/windows/multi_window_manager.h"
#include "engine/plugins/link.h"
#include "engine/plugins/multi_window.h"
#include "engine/plugins/window_management.h"
#include "engine/plugins/window_size.h"

namespace tarnwick::app {

UiInstance::UiInstance(engine::UiHost& host, std::unique_ptr<BridgeEnvironment> environment, DebugLog log)
    : host_(host),
      log_(std::move(log)),
      timers_(std::make_unique<EngineUiTimers>(host.timers())),
      windowManagement_(host.messenger(), engine::plugins::kWindowManagementPluginChannel),
      multiWindow_(host.messenger(), engine::plugins::kMultiWindowPluginChannel),
      windowSize_(host.messenger(), engine::plugins::kWindowSizePluginChannel),
      links_(host.messenger(), engine::plugins::kLinkPluginChannel),
      platformFFI_(std::move(environment), [this](const std::string& line) { this->log(line); }) {}

UiInstance::~UiInstance() {
  // The tabs, the shell's widgets and timers go before the binding they call.
  tabController_.reset();
  windowManager_.reset();
  shell_.reset();
  core_.reset();
  for (auto* channel : {&windowManagement_, &multiWindow_, &windowSize_, &links_}) channel->setMethodCallHandler({});
}

QCoro::Task<std::expected<void, std::string>> UiInstance::bind(PlatformFFI::InitOptions options) {
  // The weak pointer lives in the coroutine's own frame, so it can still be asked after the await
  // when this object is gone; the check has to come before members are touched again.
  std::weak_ptr<bool> alive = alive_;
  auto bound = co_await platformFFI_.init(std::move(options));
  if (alive.expired()) co_return std::unexpected(std::string("the window closed while it was being bound"));
  if (!bound) co_return bound;
  CorvexaImpl* impl = platformFFI_.ffiBind();
  if (!impl) co_return std::unexpected(std::string("the core could not be bound to this window"));
  core_ = std::make_unique<CorvexaShellCore>(*impl);
  makeShell(*core_);
  // 0 stands for a build number that is not known.
  shell_->windowsBuildNumber = platformFFI_.windowsBuildNumber().value_or(0);
  co_return std::expected<void, std::string>{};
}

void UiInstance::useShellForTesting(ShellCore& core) { makeShell(core); }

void UiInstance::makeShell(ShellCore& core) {
  shell_ = std::make_unique<ShellContext>(core, *timers_);
  shell_->assetsRoot = assetsRoot;
  shell_->windowId = windowId;
  shell_->logSink = [this](const std::string& line) { log(line); };
}

void UiInstance::callOwnWindow(const std::string& method, engine::EncodableMap arguments,
                               engine::MethodReplyHandler onReply) {
  if (!windowId) {
    // Without a windowId the call goes out as it is, and an empty map is sent as a default value
    // instead of a map.
    windowManagement_.invokeMethod(method, arguments.empty() ? engine::EncodableValue() : engine::EncodableValue(std::move(arguments)),
                                   std::move(onReply));
    return;
  }
  // With windowId 3, empty arguments go out as {"windowId": 3}; an entry already under that key is
  // overwritten.
  arguments[engine::EncodableValue("windowId")] = engine::EncodableValue(static_cast<int64_t>(*windowId));
  multiWindow_.invokeMethod(method, engine::EncodableValue(std::move(arguments)), std::move(onReply));
}

DesktopTabController& UiInstance::makeTabController(DesktopTabType type) {
  // A second call destroys the earlier controller, so references to it must not be kept.
  tabController_ = std::make_unique<DesktopTabController>(type, *timers_);
  return *tabController_;
}

CorvexaMultiWindowManager& UiInstance::windowManager() {
  if (!windowManager_) windowManager_ = std::make_unique<CorvexaMultiWindowManager>(*this);
  return *windowManager_;
}

void UiInstance::showOpeningFailure(const std::string& message) {
  if (showMessage) showMessage(message);
}

void UiInstance::log(const std::string& line) const {
  if (log_) {
    log_(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace tarnwick::app
