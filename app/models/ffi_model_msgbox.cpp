// The session's message boxes and connection dialogs: which dialog a "msgbox" event opens,
// when the session reconnects by itself, the session's toasts and the Windows-session picker.
#include <climits>

#include "app/shell/common.h"
#include "app/shell/dialog_stack.h"
#include "app/shell/shell_context.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/shell/prompts.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

namespace {

std::string stringOr(const SessionEvent& event, const char* key) {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool contains(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

// The flag may arrive as the text "true" or as a JSON boolean; anything else, numbers included,
// means no retry.
bool hasRetry(const SessionEvent& event) {
  const auto it = event.find("hasRetry");
  if (it == event.end()) return false;
  return (it->is_string() && it->get<std::string>() == "true") || (it->is_boolean() && it->get<bool>());
}

constexpr const char* kWaitingForImage = "Connected, waiting for image...";
constexpr auto kRestartWindow = std::chrono::seconds(5);
constexpr auto kPrivacyFailureDelay = std::chrono::seconds(3);
constexpr auto kWaitingForImageNudge = std::chrono::milliseconds(1500);
constexpr std::chrono::seconds kOfflineRetryWindow{30};

}  // namespace

void FfiModel::leaveRelativeMouseMode() {
  auto ffi = parent_.get();
  if (!ffi) return;
  auto& input = ffi->inputModel();
  if (input.relativeMouseMode.get()) input.setRelativeMouseMode(false);
}

// Passes no peer id, unlike the "switch_back" event, which names the peer to close.
void FfiModel::closeConnection() {
  auto ffi = parent_.get();
  if (!ffi || !ffi->shell().closeConnection) return;
  // Closing removes the session's tab, which may drop the aggregate's (and this model's) last
  // owner while its callers are still on the stack.
  auto keep = ffi->shared_from_this();
  ffi->shell().closeConnection(std::nullopt);
}

// Picks the dialog by type first, then by the exact waiting text, then by the privacy title, and
// falls back to a general box. The order matters: an event of type "error" titled "Privacy mode"
// matches no type branch and so reaches the delayed privacy dialog. Missing members read as empty
// text.
void FfiModel::handleMsgBox(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.get();
  if (!ffi) return;
  const std::string type = stringOr(event, "type");
  const std::string title = stringOr(event, "title");
  const std::string text = stringOr(event, "text");
  const std::string link = stringOr(event, "link");
  DialogStack& dm = ffi->dialogs();
  Prompts& ask = prompts(ffi->shell());
  // The type is searched as a substring, so "elevation-error" releases the mouse as well as
  // "error".
  if (title == "Connection Error" || type == "restarting" || contains(type, "error")) leaveRelativeMouseMode();

  if (type == "re-input-password") {
    ask.wrongPassword(*ffi, type, title, text);
  } else if (type == "input-2fa") {
    ask.askCredentials(*ffi, CredentialsDialog::secondFactor);
  } else if (type == "input-password") {
    ask.askCredentials(*ffi, CredentialsDialog::password);
  } else if (type == "terminal-admin-login") {
    ask.askCredentials(*ffi, CredentialsDialog::userLogin);
  } else if (type == "terminal-admin-login-password") {
    ask.askCredentials(*ffi, CredentialsDialog::userLoginAndPassword);
  } else if (type == "restarting") {
    // The peer restarts: one reconnect now and one with the loading box when the window ends;
    // the peer's repeats meanwhile change nothing.
    if (restartTimer && restartTimer->isActive()) return;
    leaveRelativeMouseMode();
    cancelPendingRestoreTimer();
    if (auto* core = ffi->core()) core->sessionReconnect(sid, false);
    clearPermissions();
    LifetimePtr<FFI> weak = ffi;
    restartTimer = ffi->shell().timers().singleShot(kRestartWindow, [weak, sid] {
      auto p = weak.get();
      if (!p) return;
      auto& model = p->ffiModel();
      model.restartTimer.reset();
      // A session already closed must not be reconnected. A connection_ready event within the
      // window drops this timer, so the second reconnect happens only when the first has not
      // succeeded in time.
      if (!p->closed()) model.reconnect(p->dialogs(), sid, false);
    });
  } else if (type == "restarting-show") {
    // The loading box is wanted at once, so the scheduled reconnect is dropped to avoid running it
    // a second time.
    restartTimer.reset();
    reconnect(dm, sid, false);
  } else if (type == "wait-remote-accept-nook") {
    ask.waitAccept(dm.manager(), type, title, text);
  } else if (type == "on-uac" || type == "on-foreground-elevated") {
    ask.onBlock(dm.manager(), sid, type, title, text);
  } else if (type == "wait-uac") {
    ask.waitUac(dm.manager(), sid, type);
  } else if (type == "elevation-error") {
    ask.elevationError(dm.manager(), sid, type, title, text);
  } else if (type == "relay-hint" || type == "relay-hint2") {
    showRelayHintDialog(sid, type, title, text, dm);
  } else if (text == kWaitingForImage) {
    showConnectedWaitingForImage(dm, sid, type, title, text);
  } else if (title == "Privacy mode") {
    showPrivacyFailedDialog(sid, type, title, text, link, hasRetry(event), dm);
  } else {
    // shouldAutoRetryOnOffline starts the offline clock as a side effect, and an event that
    // already asks for a retry skips the call and leaves the clock alone.
    const bool retry = hasRetry(event) || shouldAutoRetryOnOffline(type, title, text);
    showMsgBox(sid, type, title, text, link, retry, dm);
  }
}

// Grants a retry for exactly one error text, and only if the peer had described itself before. The
// first such error starts the clock. Elapsed time is cut to whole seconds, so 29.9 s counts as 29
// and still retries, while 30.0 s does not. The refusal then makes showMsgBox clear the start, so
// a later offline error opens a new window.
bool FfiModel::shouldAutoRetryOnOffline(const std::string& type, const std::string& title, const std::string& text) {
  if (type != "error" || title != "Connection Error" || text != "Remote desktop is offline") return false;
  if (!peerInfo->received.get()) return false;
  auto ffi = parent_.get();
  if (!ffi) return false;
  const auto now = ffi->shell().timers().now();
  if (!offlineRetryStart) {
    offlineRetryStart = now;
    return true;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now - *offlineRetryStart) < kOfflineRetryWindow;
}

// Shows the general box and, when retry is set, schedules a reconnect. Successive retries wait 1,
// 2, 4, 8 seconds and so on; a box without retry puts the delay back to 1. If an end note is due,
// it replaces a final box, or follows the submit of a retrying one.
QCoro::Task<void> FfiModel::showMsgBox(std::string sid, std::string type, std::string title, std::string text,
                                       std::string link, bool retry, DialogStack& dm) {
  auto ffi = parent_.get();
  ShellContext* shell = ffi ? &ffi->shell() : nullptr;
  // shell is null when the session has gone, so the ffi test must stay first.
  const bool endNote = ffi && prompts(*shell).endNoteDue(*ffi, false) &&
                       (title == "Connection Error" || type == "restarting");
  LifetimePtr<FFI> weak = parent_;

  // A newer box replaces the retry scheduled by an earlier one, so that two reconnects are not
  // pending together.
  retryTimer.reset();
  if (!retry) {
    retryDelaySeconds = 1;
    offlineRetryStart.reset();
  }

  if (endNote && !retry) {
    ConnEndAudit mode{type, title, text};
    ffi = nullptr;
    auto* session = weak.get();
    co_await prompts(*shell).askEndNote(*session, mode);
    // The connection closes whatever the note dialog returned, unlike in the relay hint, where
    // cancelling keeps it open.
    if (auto p = weak.get()) p->ffiModel().closeConnection();
    co_return;
  }

  MsgBoxOptions options;
  if (retry) {
    options.reconnect = [weak](DialogStack& manager, const std::string& id, bool forceRelay) {
      if (auto p = weak.get()) p->ffiModel().reconnect(manager, id, forceRelay);
    };
    // The box is given the same delay that the timer below uses, so the doubling has to come after
    // both.
    options.reconnectTimeout = retryDelaySeconds;
  }
  if (endNote && retry) {
    options.onSubmit = [weak, shell, type, title, text] {
      auto p = weak.get();
      if (!p) return;
      // Stops the automatic reconnect, which could otherwise start while the user is still writing
      // the note.
      p->ffiModel().retryTimer.reset();
      // The coroutine captures nothing and takes its data as parameters, which are copied into its
      // frame. The lambda object is destroyed as soon as onSubmit returns, so captures would be
      // gone when the coroutine resumes after the note.
      auto noteThenClose = [](LifetimePtr<FFI> weak, ShellContext* shell, ConnEndAudit mode) -> QCoro::Task<void> {
        auto session = weak.get();
        if (!session) co_return;
        auto* raw = session;
        session = nullptr;
        co_await prompts(*shell).askEndNote(*raw, mode);
        if (auto again = weak.get()) again->ffiModel().closeConnection();
      };
      noteThenClose(weak, shell, ConnEndAudit{type, title, text});
    };
  }
  if (shell) prompts(*shell).msgBox(dm.manager(), sid, type, title, text, link, std::move(options));

  if (retry && ffi) {
    DialogStack* manager = &dm;
    retryTimer = ffi->shell().timers().singleShot(std::chrono::seconds(retryDelaySeconds), [weak, manager, sid] {
      if (auto p = weak.get()) p->ffiModel().reconnect(*manager, sid, false);
    });
    // The delay doubles without a bound of its own; it stops short of overflowing.
    if (retryDelaySeconds <= INT_MAX / 2) retryDelaySeconds *= 2;
  }
}

// The texts are taken by value because the event they came from is no longer there when the wait
// ends.
QCoro::Task<void> FfiModel::showPrivacyFailedDialog(std::string sid, std::string type, std::string title,
                                                    std::string text, std::string link, bool retry,
                                                    DialogStack& dm) {
  auto* ffi = parent_.get();
  if (!ffi) co_return;
  Future<Unit> wait = ffi->shell().timers().delay(kPrivacyFailureDelay);
  // Nobody awaits this task: once the session has gone, it ends at the wait.
  if (!co_await guarded(parent_.token(), std::move(wait))) co_return;
  co_await showMsgBox(sid, type, title, text, link, retry, dm);
}

// Offers to reconnect, directly or through a relay, unless an end note is due for a peer that has
// described itself; then only the note is asked for.
QCoro::Task<void> FfiModel::showRelayHintDialog(std::string sid, std::string type, std::string title,
                                                std::string text, DialogStack& dm) {
  LifetimePtr<FFI> weak = parent_;
  auto ffi = weak.get();
  if (!ffi) co_return;
  ShellContext& ctx = ffi->shell();
  std::string hint = "\n\n" + translate(ctx, "relay_hint_tip");
  // The relay advice is left out when the text contains either number. Both tests are needed,
  // since "10054" does not contain "104".
  if (contains(text, "10054") || contains(text, "104")) hint.clear();
  const std::string full = translate(ctx, text) + hint;

  if (prompts(ctx).endNoteDue(*ffi, false) && peerInfo->received.get()) {
    ConnEndAudit mode{type, title, full};
    auto* raw = ffi;
    ffi = nullptr;
    const bool cancelled = co_await prompts(ctx).askEndNote(*raw, mode);
    // Cancelling the note leaves the connection open; the relay hint is not shown in either case.
    if (!cancelled)
      if (auto p = weak.get()) p->ffiModel().closeConnection();
    co_return;
  }
  ffi = nullptr;

  RelayHintActions actions;
  actions.close = [weak] {
    if (auto p = weak.get()) p->ffiModel().closeConnection();
  };
  actions.reconnect = [weak, sid](bool relay) {
    if (auto p = weak.get()) p->ffiModel().reconnect(p->dialogs(), sid, relay);
  };
  // The tag joins the session id and the type, which is the form cancelMsgBox builds, so a cancel
  // event with the tag "relay-hint" can dismiss this dialog.
  prompts(ctx).relayHint(dm.manager(), sid + "-" + type, type, title, full, std::move(actions));
}

void FfiModel::showConnectedWaitingForImage(DialogStack& dm, const std::string& sid, const std::string& type,
                                            const std::string& title, const std::string& text) {
  // Once a picture has arrived, a late waiting message would only cover it.
  if (!waitingForFirstImage.get()) return;
  auto ffi = parent_.get();
  if (!ffi) return;
  ShellContext& ctx = ffi->shell();
  LifetimePtr<FFI> weak = ffi;
  prompts(ctx).waitingForImage(dm.manager(), sid + "-waiting-for-image", type, title, text, [weak] {
    if (auto p = weak.get()) p->ffiModel().closeConnection();
  });
  waitingForImageDialog.set(true);
  // The callback looks at the flags again when it fires, because the first image or a render
  // switch may have come in the meantime.
  waitingForImageTimer = ctx.timers().singleShot(kWaitingForImageNudge, [weak, sid] {
    auto p = weak.get();
    if (!p) return;
    auto& model = p->ffiModel();
    // Still no picture: an empty OS password wakes a peer that waits at its sign-in screen.
    if (model.waitingForFirstImage.get() && !model.renderSwitchWait)
      if (auto* core = p->core()) core->sessionInputOsPassword(sid, "");
  });
  if (auto* core = ffi->core()) core->sessionOnWaitingForImageDialogShow(sid);
}

// Shows a short notice for 2000 ms unless the event gives a duration, as an integer or as text.
// "3000" gives 3000, and "3000ms" does too because stoll stops at the first non-digit; "abc"
// throws inside the try and keeps 2000, as does a fractional JSON number.
void FfiModel::handleToast(const SessionEvent& event) {
  auto ffi = parent_.get();
  if (!ffi) return;
  std::string type = stringOr(event, "type");
  if (type.empty()) type = "info";
  const std::string text = stringOr(event, "text");
  std::chrono::milliseconds duration(2000);
  if (const auto it = event.find("dur_msec"); it != event.end()) {
    if (it->is_number_integer()) {
      duration = std::chrono::milliseconds(it->get<std::int64_t>());
    } else if (it->is_string()) {
      try {
        duration = std::chrono::milliseconds(std::stoll(it->get<std::string>()));
      } catch (const std::exception&) {
      }
    }
  }
  ShellContext& ctx = ffi->shell();
  if (text.empty()) {
    prompts(ctx).sessionToast({}, true, false, duration);
  } else {
    // Any type with "error" in it is shown as an error.
    prompts(ctx).sessionToast(translate(ctx, text), false, contains(type, "error"), duration);
  }
}

// The session list is passed on as the text the event carried, without being parsed here; a
// missing list is passed as empty text.
void FfiModel::handleMultipleWindowsSession(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.get();
  if (!ffi) return;
  prompts(ffi->shell())
      .askWindowsSession(ffi->dialogManager(), sid, translate(ffi->shell(), "Multiple Windows sessions found"),
                         translate(ffi->shell(), "Please select the session you want to connect to"),
                         stringOr(event, "windows_sessions"));
}

// For session "abc" and the tag "waiting-for-image" this dismisses "abc-waiting-for-image", the
// tag showConnectedWaitingForImage opens its box under. Renaming a tag there breaks this match.
void FfiModel::cancelMsgBox(const SessionEvent& event, const std::string& sid) {
  if (auto ffi = parent_.get()) ffi->dialogs().dismissByTag(sid + "-" + stringOr(event, "tag"));
}

// With the timer gone, the next "restarting" event is treated as a new restart and not as a
// repeat.
void FfiModel::resetRestartReconnectState() { restartTimer.reset(); }

// The timer and the display it is to restore form one pending request, so they are cleared
// together and neither is left without the other.
void FfiModel::cancelPendingRestoreTimer() {
  pendingRestoreTimer.reset();
  pendingRestoreDisplay.reset();
}

// The common path for the retry timer, the end of the restart window and the dialogs' reconnect
// buttons. forceRelay goes to the core unchanged; without a core the old dialogs still give way to
// the loading box.
void FfiModel::reconnect(DialogStack& dialogs, const std::string& sid, bool forceRelay) {
  auto ffi = parent_.get();
  if (!ffi) return;
  leaveRelativeMouseMode();
  cancelPendingRestoreTimer();
  if (auto* core = ffi->core()) core->sessionReconnect(sid, forceRelay);
  // The old connection's grants must not carry over to the new one; this empties the cached peer
  // data's map as well.
  clearPermissions();
  // Must come before showLoading, or the new loading box would be dismissed along with the old
  // dialogs.
  dialogs.dismissAll();
  LifetimePtr<FFI> weak = ffi;
  dialogs.showLoading("Connecting...", [weak] {
    if (auto p = weak.get()) p->ffiModel().closeConnection();
  });
}

}  // namespace tarnwick::app::models
