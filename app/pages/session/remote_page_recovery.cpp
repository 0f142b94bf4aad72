// The technician app's additions to a remote page: session recovery with its resume through
// a fresh authorization, the recovery overlay, the file drop and the clipboard strip.
#include <QPointer>
#include <QTimer>

#include "app/shell/shell_context.h"
#include "app/shell/async_errors.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/blockable_overlay.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/pages/session/main_window_call.h"
#include "app/pages/session/remote_page.h"
#include "app/service/tarnwick_launch_links.h"
#include "app/service/tarnwick_service_settings.h"
#include "app/pages/technician/tarnwick_clipboard_status.h"
#include "app/pages/technician/tarnwick_file_drop.h"
#include "app/pages/technician/tarnwick_recovery.h"
#include "app/models/desktop_tab_controller.h"
#include "app/frame/remote_input.h"
#include "app/window/links.h"
#include "app/window/multi_window_manager.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/window/state_global.h"
#include "app/native/corvexa_impl.h"
#include "app/window/window_context.h"

namespace tarnwick::app {

namespace {

// Counted from the moment the core has taken the resume request, so time spent handing the request
// over does not shorten the wait for its status.
constexpr std::chrono::seconds kResumeWait{4};

// Completes `answer` with the main window's reply, or with nothing at the limit.
QCoro::Task<void> askMainWindowInto(WindowContext* window, LifetimeToken alive, std::string method, std::string argument,
                                    std::shared_ptr<Completer<base::Json>> answer) {
  auto call = window->windowManager().invoke(0, std::move(method), std::move(argument));
  auto reply = co_await guarded(alive, std::move(call));
  // No reply, or a reply that is not a string, ends the wait at once with nothing instead of
  // leaving the asker to run to its limit.
  const auto* text = reply ? reply->getIf<std::string>() : nullptr;
  if (!text) {
    answer->complete();
    co_return;
  }
  // The reply must be JSON text. Text that does not parse gives the same empty result as no reply,
  // so a caller cannot tell the two apart.
  auto parsed = base::parseStrict(*text);
  if (parsed) answer->complete(std::move(*parsed));
  else answer->complete();
}

// A request to the main window bounded by `limit`: nothing when it failed or came too late.
QCoro::Task<std::optional<base::Json>> askMainWindowWithin(WindowContext* window, LifetimeToken alive, std::string method,
                                                           std::string argument, std::chrono::milliseconds limit) {
  // The completer is shared by the waiting coroutine, the detached request and the timer, so it
  // still exists for whichever of them finishes after the wait has ended.
  auto answer = std::make_shared<Completer<base::Json>>();
  runDetached(askMainWindowInto(window, alive, std::move(method), std::move(argument), answer));
  auto timer = window->timers().singleShot(limit, [answer] { answer->complete(); });
  auto future = answer->future();
  auto reply = co_await future;
  co_return reply;
}

}  // namespace

// The window's token is taken here, at the call, and travels with the raw pointer into the
// request. An empty result covers a failed call, a late one and an unreadable reply alike.
QCoro::Task<std::optional<base::Json>> askMainWindow(WindowContext& window, std::string method, std::string argument,
                                                     std::chrono::milliseconds limit) {
  auto asking = askMainWindowWithin(&window, window.aliveToken(), std::move(method), std::move(argument), limit);
  auto reply = co_await std::move(asking);
  co_return reply;
}

// Gives a callable that may be kept longer than the window: it holds a plain pointer and checks
// the token before using it. Each request is limited to 60 seconds.
TarnwickMainWindowCall mainWindowCallOf(WindowContext& window) {
  WindowContext* w = &window;
  LifetimeToken alive = window.aliveToken();
  return [w, alive](std::string method, base::Json argument) -> QCoro::Task<std::optional<base::Json>> {
    if (alive.expired()) co_return std::nullopt;
    // The captures are read only before the first suspension. A lambda coroutine reaches them
    // through the closure object, which may be gone by the time the coroutine resumes.
    auto asking = askMainWindowWithin(w, alive, std::move(method), base::dumpCompact(argument), std::chrono::seconds(60));
    auto reply = co_await std::move(asking);
    co_return reply;
  };
}

void closeEndedTendlineTabs(DesktopTabController& controller, const std::string& peerId) {
  // The keys are gathered first and closed in one call, so the tab list is not being walked while
  // its tabs are closed.
  std::vector<std::string> keys;
  for (const auto& tab : controller.state().tabs) {
    // The cast also gives null for an empty page pointer or another kind of page, and such tabs
    // are skipped.
    auto* page = dynamic_cast<RemotePage*>(tab.page.data());
    if (!page || !page->params().tendline) continue;
    // The native peer id wins over the page id: a page with id "a" and native peer "b" matches "b"
    // and not "a". Without a native peer id, "a" itself is compared.
    if (page->params().nativePeerId.value_or(page->id()) == peerId) keys.push_back(tab.key);
  }
  if (!keys.empty()) controller.closeKeys(keys);
}

// Needs an open session, since the hooks are set on its model. Callbacks that use the page check
// the page's token, while those that need only the window check the window's token and so keep
// working after the page is gone.
void RemotePage::installRecovery() {
  LifetimeToken alive = lifetime_.token();
  TarnwickRecoveryCallbacks callbacks;
  callbacks.status = [this, alive](const std::string& message) {
    if (!alive.expired()) onRecoveryProgress(message);
  };
  callbacks.stopped = [this, alive](const std::string& message) {
    if (!alive.expired()) onRecoveryStopped(message);
  };
  callbacks.success = [this, alive] {
    if (!alive.expired()) onRecoveryReconnected();
  };
  callbacks.customerClosed = [this, alive] {
    if (!alive.expired()) onCustomerClosed();
  };
  // The limit passed in is ignored; kResumeWait bounds the wait instead. A page that is already
  // gone answers "closed" without touching the session.
  callbacks.resume = [this, alive](std::string link, std::chrono::milliseconds) -> QCoro::Task<std::optional<std::string>> {
    if (alive.expired()) co_return std::string("closed");
    auto resuming = _resumeTarnwick(std::move(link));
    auto status = co_await std::move(resuming);
    co_return status;
  };
  WindowContext* window = &window_;
  LifetimeToken windowAlive = window_.aliveToken();
  callbacks.askMainWindow = [window, windowAlive](std::string method, std::string peer,
                                                  std::chrono::milliseconds limit) -> QCoro::Task<std::optional<base::Json>> {
    if (windowAlive.expired()) co_return std::nullopt;
    auto asking = askMainWindowWithin(window, windowAlive, std::move(method), std::move(peer), limit);
    auto reply = co_await std::move(asking);
    co_return reply;
  };
  // The timer handle is null once the window is gone, so whoever arms a timer must accept getting
  // none.
  callbacks.arm = [window, windowAlive](std::chrono::milliseconds delay, std::function<void()> fn) -> std::unique_ptr<UiTimer> {
    if (windowAlive.expired()) return nullptr;
    return window->timers().singleShot(delay, std::move(fn));
  };
  recovery_ = TarnwickRecovery::create(params_.nativePeerId.value_or(params_.id), params_.tendline, std::move(callbacks));
  auto& model = session_.ffi()->ffiModel();
  // The filter stored in the model holds the controller weakly, so it does not prolong its life.
  // Once the controller is gone the filter answers false.
  std::weak_ptr<TarnwickRecovery> controller = recovery_;
  model.msgboxFilter = [controller](const models::SessionEvent& event) {
    auto c = controller.lock();
    return c && c->disconnected(event);
  };
  model.recoveryListener = [this, alive](const models::SessionEvent& event) {
    if (!alive.expired()) matchRecoveryAnswer(event);
  };
}

// The hooks capture this page or its controller, and the model can outlive both when the session
// passes to another window, so they are removed here. Without a session there is no model to clean
// up.
void RemotePage::disposeRecovery() {
  if (recovery_) recovery_->dispose();
  if (!session_.ffi()) return;
  auto& model = session_.ffi()->ffiModel();
  model.recoveryListener = nullptr;
  // Releases a resume that is still waiting for its status, so it ends now with "closed" rather
  // than at its time limit.
  if (pendingResume_ && !pendingResume_->isCompleted()) pendingResume_->complete(std::string("closed"));
  model.msgboxFilter = nullptr;
  model.onTendlineMonitors = nullptr;
}

void RemotePage::buildRecoveryLayers() {
  ShellContext* shell = window_.shell();
  std::uint32_t surface = 0xFFFFFFFF, text = 0xFF202020;
  if (shell) {
    const ThemeData& look = shell->theme().current();
    surface = look.cardColor;
    text = look.bodyMedium.color;
  }
  // The page's body within the drop target (technician app) within the recovery overlay.
  QWidget* inner = keyScope_;
  // Other apps get no drop target: dropTarget_ stays null and the key scope goes straight into the
  // content widget.
  if (shell && shell->appName() == "TarnwickTechnician") {
    WindowContext* window = &window_;
    LifetimeToken windowAlive = window_.aliveToken();
    TarnwickMainWindowCall call = [window, windowAlive](std::string method, base::Json argument) -> QCoro::Task<std::optional<base::Json>> {
      if (windowAlive.expired()) co_return std::nullopt;
      auto asking = askMainWindowWithin(window, windowAlive, std::move(method), base::dumpCompact(argument), std::chrono::seconds(60));
      auto reply = co_await std::move(asking);
      co_return reply;
    };
    auto* drop = new TarnwickFileDropTarget(*shell, params_.id, keyScope_, std::move(call), content_);
    drop->setAcceptDrops(false);  // until the image is ready
    dropTarget_ = drop;
    inner = drop;
  }
  inner->setParent(content_);
  LifetimeToken alive = lifetime_.token();
  // The overlay's close action disposes the recovery controller before closing the connection, so
  // recovery is stopped by the time the tab goes.
  auto* overlay = new TarnwickRecoveryOverlay(content_, nullptr, [this, alive] {
    if (alive.expired()) return;
    if (recovery_) recovery_->dispose();
    closeConnection(window_, params_.id);
  }, surface, text, this);
  recoveryOverlay_ = overlay;
  if (shell) {
    auto* strip = new TarnwickClipboardStatus(window_.timers(), [this, alive] {
      if (!alive.expired() && session_.ffi()) session_.ffi()->ffiModel().fileClipboardState.set(std::string());
    }, [this, alive] {
      if (alive.expired()) return;
      runDetached(cancelFileClipboard());
    }, surface, text, content_);
    clipboardStrip_ = strip;
    // Reads state and percentage together from the model whichever of them changed, so the strip
    // gets a matching pair, then lays the overlays out again.
    auto follow = [this, alive] {
      if (alive.expired() || !session_.ffi() || !clipboardStrip_) return;
      clipboardStrip_->update(session_.ffi()->ffiModel().fileClipboardState.get(), session_.ffi()->ffiModel().fileClipboardPercent.get());
      placeOverlays();
    };
    auto& model = session_.ffi()->ffiModel();
    const int stateWatcher = model.fileClipboardState.listen([follow](const std::string&) { follow(); });
    const int percentWatcher = model.fileClipboardPercent.listen([follow](const int&) { follow(); });
    // These listeners sit on the session's model, not on the page, so they must be removed
    // explicitly. The session is held by a lifetime pointer because it may be gone when the
    // removal runs.
    LifetimePtr<models::FFI> weak = session_.ffi();
    unlisten_.push_back([weak, stateWatcher, percentWatcher] {
      if (auto s = weak.get()) {
        s->ffiModel().fileClipboardState.unlisten(stateWatcher);
        s->ffiModel().fileClipboardPercent.unlisten(percentWatcher);
      }
    });
    strip->update(model.fileClipboardState.get(), model.fileClipboardPercent.get());
  }
  // Both watchers pass the flag and the message together, so the overlay is refreshed whichever
  // one changes. They listen to the page's own members, so their ids are not kept for removal.
  const int recoveringWatcher = recovering_.listen([this, alive](const bool&) {
    if (!alive.expired() && recoveryOverlay_) recoveryOverlay_->setState(recovering_.get(), recoveryMessage_.get());
  });
  const int messageWatcher = recoveryMessage_.listen([this, alive](const std::string&) {
    if (!alive.expired() && recoveryOverlay_) recoveryOverlay_->setState(recovering_.get(), recoveryMessage_.get());
  });
  (void)recoveringWatcher;
  (void)messageWatcher;
}

// Does nothing in an app that has no drop target.
void RemotePage::showDropTarget() {
  if (dropTarget_) dropTarget_->setAcceptDrops(true);
}

// Callers must have checked that the session exists. All open dialogs are dismissed here, so a box
// meant to stay visible has to be shown after this call.
void RemotePage::pauseForRecovery() {
  session_.ffi()->inputModel().setRecoveryPaused(true);
  session_.ffi()->ffiModel().waitingForFirstImage.set(true);
  session_.ffi()->dialogManager().dismissAll();
  blockState_->setMiddleBlocked(false);
}

// The message is set before the flag, so the overlay already has the new text when the flag turns
// it on.
void RemotePage::onRecoveryProgress(const std::string& message) {
  if (!session_.ffi()) return;
  recoveryMessage_.set(message);
  recovering_.set(true);
  pauseForRecovery();
}

// The flag stays true although recovery has ended, which keeps the overlay state and the input
// pause in place. The reason goes into the message box, opened after pauseForRecovery because that
// dismisses every dialog.
void RemotePage::onRecoveryStopped(const std::string& message) {
  if (!session_.ffi()) return;
  recoveryMessage_.set(std::string());
  recovering_.set(true);
  pauseForRecovery();
  msgBox(session_.ffi()->sessionId(), "error", "Session ended", message, "", session_.ffi()->dialogManager());
}

void RemotePage::onRecoveryReconnected() {
  if (!session_.ffi()) return;
  recoveryMessage_.set(std::string());
  recovering_.set(false);
  session_.ffi()->inputModel().setRecoveryPaused(false);
  // The remote input is entered again only if this tab is selected, its window is focused and the
  // key scope holds the focus. Otherwise a session reconnecting in the background would take input
  // meant for elsewhere.
  if (tabSelected() && window_.stateGlobal().focused.get() && !windowBlurred_ && keyScope_ && keyScope_->hasFocus())
    session_.ffi()->inputModel().enterOrLeave(true);
}

// Closing the tabs can destroy this very page, so it waits for the next turn of the event loop,
// after the controller's callback has returned. With the page as the timer's context, the call is
// dropped if the page goes first.
void RemotePage::onCustomerClosed() {
  LifetimeToken alive = lifetime_.token();
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired() || !params_.tendline || !tabController_) return;
    closeEndedTendlineTabs(*tabController_, params_.nativePeerId.value_or(params_.id));
  });
}

// Sends the authorization to the core as a UI option, then waits for the matching event, which
// matchRecoveryAnswer turns into the status. A link that yields no authority for this page's id
// ends as "invalid" before anything is sent.
QCoro::Task<std::optional<std::string>> RemotePage::_resumeTarnwick(std::string link) {
  if (!session_.ffi() || session_.ffi()->closed() || session_.windowGone()) co_return std::string("closed");
  const auto authority = tarnwickRecoveryAuthority(params_.id, link, TarnwickServiceSettings::installed());
  if (!authority) co_return std::string("invalid");
  auto pending = std::make_shared<Completer<std::string>>();
  // The completer and the sequence are in place before the request goes out, so an answer arriving
  // during the write is still matched. A newer resume replaces both, and the older one then runs
  // into its own time limit.
  pendingResume_ = pending;
  const int sequence = ++resumeSequence_;
  session_.ffi()->ffiModel().waitingForFirstImage.set(true);
  base::Json payload = base::Json::object();
  payload["peer"] = authority->at("peer");
  payload["key"] = authority->at("key");
  payload["password"] = authority->at("password");
  payload["sequence"] = sequence;
  LifetimeToken alive = lifetime_.token();
  // Without a core nothing is sent, and the wait below ends at the limit without a status.
  if (CorvexaImpl* core = session_.ffi()->core()) {
    auto writing = core->sessionSetUiOption(session_.ffi()->sessionId(), "tarnwick-authorized-reconnect", base::dumpCompact(payload));
    co_await std::move(writing);
  }
  // The page may have been destroyed during the write, so the token is checked before any member
  // is used.
  if (alive.expired()) co_return std::string("closed");
  // No answer in time: the resume ends without a status.
  auto timer = window_.timers().singleShot(kResumeWait, [pending] { pending->fail("time-out"); });
  auto future = pending->future();
  auto status = co_await future;
  if (alive.expired()) co_return status;
  // Cleared only if it is still this call's completer, since a later resume may have stored its
  // own meanwhile.
  if (pendingResume_ == pending) pendingResume_.reset();
  co_return status;
}

// Accepts only the answer to the latest request. The number is compared as text: after a second
// resume the event must carry "2", and a late "1" is dropped. A matching event without a status
// counts as "invalid".
void RemotePage::matchRecoveryAnswer(const base::Json& event) {
  const auto sequence = base::optionalString(event, "sequence");
  if (!sequence || *sequence != std::to_string(resumeSequence_) || !pendingResume_ || pendingResume_->isCompleted()) return;
  pendingResume_->complete(base::optionalString(event, "status").value_or("invalid"));
}

// Shows "cancelling" before asking the core. If the request goes through, that state is left for
// later updates to replace; without a core, or without a result, it becomes "failed".
QCoro::Task<void> RemotePage::cancelFileClipboard() {
  if (!session_.ffi()) co_return;
  session_.ffi()->ffiModel().fileClipboardState.set(std::string("cancelling"));
  CorvexaImpl* core = session_.ffi()->core();
  LifetimeToken alive = lifetime_.token();
  bool sent = false;
  if (core) {
    auto toggling = core->sessionToggleOption(session_.ffi()->sessionId(), "tarnwick-cancel-file-clipboard");
    auto result = co_await std::move(toggling);
    sent = result.has_value();
  }
  // Page and session are checked again because either may have gone while the core was answering.
  if (alive.expired() || !session_.ffi()) co_return;
  if (!sent) session_.ffi()->ffiModel().fileClipboardState.set(std::string("failed"));
}

}  // namespace tarnwick::app
