/*
 * Connects one window to the engine: it opens the plugin channels, passes incoming events and
 * calls from other windows to whoever registered for them, and binds the core. Construction sets
 * up the channels and their handlers; the shell and the core objects exist only after bind has
 * succeeded. A window without a windowId is the main window and reaches itself over the
 * window-management channel, while a sub-window uses the multi-window channel with its id. The
 * window manager, the positions and the update core are made on first use.
 */
#include "app/window/window_context.h"

#include <cstdio>

#include "app/shell/corvexa_dialog_core.h"
#include "app/shell/corvexa_shell_core.h"
#include "app/shell/engine_ui_timers.h"
#include "app/shell/shell_context.h"
#include "app/shell/update_core.h"
#include "app/window/links.h"
#include "app/window/multi_window_manager.h"
#include "app/window/window_core.h"
#include "app/window/window_position.h"
#include "app/window/state_global.h"
#include "engine/plugins/link.h"
#include "engine/plugins/multi_window.h"
#include "engine/plugins/url_launch.h"
#include "engine/plugins/window_management.h"
#include "engine/plugins/window_size.h"

namespace tarnwick::app {

// The handlers and callbacks set here capture `this`, so the object must stay at its address, and
// the destructor has to take the channel handlers away again.
WindowContext::WindowContext(engine::UiHost& host, std::unique_ptr<BridgeEnvironment> environment, DebugLog log)
    : host_(host),
      log_(std::move(log)),
      timers_(std::make_unique<EngineUiTimers>(host.timers())),
      windowManagement_(host.messenger(), engine::plugins::kWindowManagementPluginChannel),
      multiWindow_(host.messenger(), engine::plugins::kMultiWindowPluginChannel),
      windowSize_(host.messenger(), engine::plugins::kWindowSizePluginChannel),
      links_(host.messenger(), engine::plugins::kLinkPluginChannel),
      urlLaunch_(host.messenger(), engine::plugins::kUrlLaunchPluginChannel),
      platformFFI_(std::move(environment), [this](const std::string& line) { this->log(line); }),
      stateGlobal_(std::make_unique<StateGlobal>()) {
  windowManagement_.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    const auto* map = call.arguments.getIf<engine::EncodableMap>();
    if (call.method != engine::plugins::kWindowEventMethod || !map) return result->notImplemented();
    auto event = map->find(engine::EncodableValue("event"));
    const std::string* name = event == map->end() ? nullptr : event->second.getIf<std::string>();
    // The engine gets its reply before the listeners run, so it does not wait for them; an event
    // without a readable name is acknowledged and dropped.
    result->success();
    if (name) windowEvent(*name);
  });
  multiWindow_.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
    const auto* map = call.arguments.getIf<engine::EncodableMap>();
    if (!map) return result->notImplemented();
    auto field = [map](const char* k) -> const engine::EncodableValue* {
      auto it = map->find(engine::EncodableValue(k));
      return it == map->end() ? nullptr : &it->second;
    };
    if (call.method == engine::plugins::kSubWindowEventMethod) {
      const engine::EncodableValue* event = field("event");
      const std::string* name = event ? event->getIf<std::string>() : nullptr;
      result->success();
      if (name) windowEvent(*name);
      return;
    }
    // Until an answer has been registered, calls from other windows are reported as not
    // implemented, before their contents are examined.
    if (call.method != engine::plugins::kWindowCallMethod || (windowCalls_.byMethod.empty() && !windowCalls_.otherwise))
      return result->notImplemented();
    const engine::EncodableValue* method = field("method");
    const std::string* name = method ? method->getIf<std::string>() : nullptr;
    if (!name) return result->error("BAD_ARGS", "a window call names no method");
    const engine::EncodableValue* from = field("fromWindowId");
    const int64_t* fromId = from ? from->getIf<int64_t>() : nullptr;
    const engine::EncodableValue* argument = field("arguments");
    const engine::EncodableValue value = argument ? *argument : engine::EncodableValue();
    // A missing sender, or one that is not a 64-bit integer, counts as window 0, the main window.
    const int sender = fromId ? static_cast<int>(*fromId) : 0;
    // Copies: an answer may set the window's table anew.
    if (const auto entry = windowCalls_.byMethod.find(*name); entry != windowCalls_.byMethod.end()) {
      const WindowCall answer = entry->second;
      // The result moves to the answer, which now owns the duty to reply and may hold on to it to
      // do so later. A method with its own entry never reaches `otherwise`.
      return answer(value, sender, std::move(result));
    }
    const OtherWindowCall otherwise = windowCalls_.otherwise;
    if (!otherwise) return result->notImplemented();
    otherwise(*name, value, sender, std::move(result));
  });
  stateGlobal_->log = [this](const std::string& line) { this->log(line); };
  stateGlobal_->setNativeFullscreen = [this](bool on) {
    // The request is sent without a reply handler, so a failure to switch does not come back to
    // StateGlobal.
    callOwnWindow("setFullScreen", {{engine::EncodableValue("isFullScreen"), engine::EncodableValue(on)}});
  };
}

WindowContext::~WindowContext() {
  // The tabs, the shell's widgets and timers go before the binding they call. The tab
  // pages hold this window and their sessions hold its binding: they are destroyed now,
  // while both exist, not on a later turn of the loop after the window has gone.
  if (wiring_) wiring_->closing();
  // positions_ and windowManager_ were built on this window. shell_ holds a reference to core_ and
  // a raw pointer to dialogCore_, so it has to go before both.
  positions_.reset();
  windowManager_.reset();
  shell_.reset();
  dialogCore_.reset();
  core_.reset();
  // The handlers capture `this`; one left in place could be called by a late message after the
  // window is gone.
  for (auto* channel : {&windowManagement_, &multiWindow_, &windowSize_, &links_, &urlLaunch_}) channel->setMethodCallHandler({});
}

QCoro::Task<std::expected<void, std::string>> WindowContext::bind(PlatformFFI::InitOptions options) {
  // Taken before the await, since the window may be destroyed while the binding is prepared; after
  // that no member may be touched until the token has been checked.
  LifetimeToken alive = lifetime_.token();
  auto bound = co_await platformFFI_.init(std::move(options));
  if (alive.expired()) co_return std::unexpected(std::string("the window closed while it was being bound"));
  if (!bound) co_return bound;
  CorvexaImpl* impl = platformFFI_.ffiBind();
  if (!impl) co_return std::unexpected(std::string("the core could not be bound to this window"));
  // The order matters from here on: makeShell takes a reference to core_ and copies the
  // dialogCore_ pointer, so both must exist first. The wiring hears of the binding last, when the
  // shell and its build number are in place.
  core_ = std::make_unique<CorvexaShellCore>(*impl);
  ownWindowCore_ = makeCorvexaWindowCore(*impl);
  windowCore_ = ownWindowCore_.get();
  dialogCore_ = std::make_unique<CorvexaDialogCore>(*impl);
  makeShell(*core_);
  // 0 stands for an unknown build number.
  shell_->windowsBuildNumber = platformFFI_.windowsBuildNumber().value_or(0);
  if (wiring_) wiring_->bound(*this, *shell_);
  co_return std::expected<void, std::string>{};
}

// Makes a shell without bind; its dialogCore is then null unless bind ran before.
void WindowContext::useShellForTesting(ShellCore& core) { makeShell(core); }

void WindowContext::makeShell(ShellCore& core) {
  shell_ = std::make_unique<ShellContext>(core, *timers_);
  // assetsRoot and windowId are read once, here, so they must be set before the shell is made.
  shell_->assetsRoot = assetsRoot;
  shell_->windowId = windowId;
  shell_->logSink = [this](const std::string& line) { log(line); };
  shell_->dialogCore = dialogCore_.get();
  shell_->closeConnection = [this](const std::optional<std::string>& id) { closeConnection(id); };
  if (wiring_) wiring_->shellMade(*this, *shell_);
  // Assigned after shellMade, so it replaces a launchUrl that the wiring may have put there.
  shell_->launchUrl = [this](const std::string& url) {
    engine::EncodableMap args;
    args[engine::EncodableValue("url")] = engine::EncodableValue(url);
    urlLaunch_.invokeMethod("launch", engine::EncodableValue(std::move(args)));
  };
}

void WindowContext::callOwnWindow(const std::string& method, engine::EncodableMap arguments,
                               engine::MethodReplyHandler onReply) {
  if (!windowId) {
    // Without arguments the main window sends an empty value, not an empty map.
    windowManagement_.invokeMethod(method, arguments.empty() ? engine::EncodableValue() : engine::EncodableValue(std::move(arguments)),
                                   std::move(onReply));
    return;
  }
  // A sub-window's call names its target: {"isFullScreen": true} from window 3 goes out with
  // "windowId" 3 added, replacing a "windowId" already in the map.
  arguments[engine::EncodableValue("windowId")] = engine::EncodableValue(static_cast<int64_t>(*windowId));
  multiWindow_.invokeMethod(method, engine::EncodableValue(std::move(arguments)), std::move(onReply));
}

UpdateCore& WindowContext::updateCore() {
  // An update core that is already set is used as it is; only without one does the window make and
  // own its own.
  if (!updateCore_) {
    ownUpdateCore_ = makeCorvexaUpdateCore(platformFFI_);
    updateCore_ = ownUpdateCore_.get();
  }
  return *updateCore_;
}

QCoro::Task<void> WindowContext::closeManageUsersWindow() {
  if (wiring_) co_await wiring_->closeManageUsersWindow();
}

CorvexaMultiWindowManager& WindowContext::windowManager() {
  if (!windowManager_) windowManager_ = std::make_unique<CorvexaMultiWindowManager>(*this);
  return *windowManager_;
}

int WindowContext::listenWindowEvents(std::function<void(const std::string&)> listener) {
  // The number is raised before use, so an id that was removed is not handed out again.
  eventListeners_.emplace(++lastEventListener_, std::move(listener));
  return lastEventListener_;
}

void WindowContext::unlistenWindowEvents(int id) { eventListeners_.erase(id); }

void WindowContext::windowEvent(const std::string& event) {
  auto listeners = eventListeners_;  // a listener may go while it runs
  // The loop runs over the copy, while the lookup in the live table skips a listener that an
  // earlier one removed in the same round. A listener added during the round first hears the next
  // event.
  for (auto& [id, listener] : listeners)
    if (eventListeners_.count(id)) listener(event);
}

WindowPositions& WindowContext::positions() {
  if (!positions_) positions_ = std::make_unique<WindowPositions>(*this);
  return *positions_;
}

void WindowContext::showOpeningFailure(const std::string& message) {
  // Without a showMessage callback the text is dropped.
  if (showMessage) showMessage(message);
}

void WindowContext::log(const std::string& line) const {
  // The hooks get each line whether or not log_ is set; standard error is used only without log_
  // and is flushed so the line appears at once.
  for (const auto& hook : logHooks_) hook(line);
  if (log_) {
    log_(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace tarnwick::app
