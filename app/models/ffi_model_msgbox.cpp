// The session's message boxes and connection dialogs: which dialog a "msgbox" event opens,
// when the session reconnects by itself, the session's toasts and the Windows-session picker.
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>

#include <climits>

#include "app/common.h"
#include "app/common/shell_context.h"
#include "app/common/theme.h"
#include "app/common/widgets/audit_note_dialog.h"
#include "app/common/widgets/connection_dialogs.h"
#include "app/common/widgets/custom_alert_dialog.h"
#include "app/common/widgets/dialog_button.h"
#include "app/common/widgets/elevation_dialogs.h"
#include "app/common/widgets/msg_box.h"
#include "app/models/ffi.h"
#include "app/models/ffi_model.h"
#include "app/models/input_model.h"
#include "app/native/corvexa_impl.h"

namespace tarnwick::app::models {

namespace {

std::string stringOr(const SessionEvent& event, const char* key) {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool contains(const std::string& s, const char* word) { return s.find(word) != std::string::npos; }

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

// A notice of the session's window that a click closes; a newer one replaces it.
class SessionToast final : public QWidget {
 public:
  explicit SessionToast(QWidget* parent) : QWidget(parent) { setObjectName("sessionToast"); }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { deleteLater(); }
};

void showSessionToast(ShellContext& ctx, const std::string& text, bool loading, bool error,
                      std::chrono::milliseconds duration) {
  QWidget* root = ctx.navigatorRoot();
  if (!root) return;
  for (auto* old : root->findChildren<SessionToast*>(QString(), Qt::FindDirectChildrenOnly)) {
    old->hide();
    old->deleteLater();
  }
  const auto& palette = ctx.theme().color();
  auto* toast = new SessionToast(root);
  toast->setAttribute(Qt::WA_StyledBackground);
  toast->setStyleSheet(QStringLiteral("#sessionToast { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                           .arg((palette.toastFill >> 16) & 0xFF)
                           .arg((palette.toastFill >> 8) & 0xFF)
                           .arg(palette.toastFill & 0xFF)
                           .arg(((palette.toastFill >> 24) & 0xFF) / 255.0));
  auto* row = new QHBoxLayout(toast);
  row->setContentsMargins(16, 8, 16, 8);
  if (loading) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("sessionToastSpinner");
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    row->addWidget(spinner);
  } else {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setObjectName("sessionToastText");
    const Argb ink = error ? 0xFFE04F5F : palette.toastInk;
    label->setStyleSheet(QStringLiteral("color: #%1;").arg(ink & 0xFFFFFF, 6, 16, QChar('0')));
    row->addWidget(label);
  }
  toast->adjustSize();
  toast->move((root->width() - toast->width()) / 2, static_cast<int>(root->height() * 0.9) - toast->height() / 2);
  toast->show();
  toast->raise();
  QPointer<SessionToast> guard(toast);
  auto holder = std::make_shared<std::unique_ptr<UiTimer>>();
  *holder = ctx.timers().singleShot(duration, [guard, holder]() mutable {
    if (guard) guard->deleteLater();
    holder.reset();
  });
}

}  // namespace

void FfiModel::leaveRelativeMouseMode() {
  auto ffi = parent_.lock();
  if (!ffi) return;
  auto& input = ffi->inputModel();
  if (input.relativeMouseMode.get()) input.setRelativeMouseMode(false);
}

void FfiModel::closeConnection() {
  auto ffi = parent_.lock();
  if (ffi && ffi->shell().closeConnection) ffi->shell().closeConnection(std::nullopt);
}

void FfiModel::handleMsgBox(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.lock();
  if (!ffi) return;
  const std::string type = stringOr(event, "type");
  const std::string title = stringOr(event, "title");
  const std::string text = stringOr(event, "text");
  const std::string link = stringOr(event, "link");
  OverlayDialogManager& dm = ffi->dialogManager();
  if (title == "Connection Error" || type == "restarting" || contains(type, "error")) leaveRelativeMouseMode();

  if (type == "re-input-password") {
    wrongPasswordDialog(*ffi, type, title, text);
  } else if (type == "input-2fa") {
    enter2FaDialog(*ffi);
  } else if (type == "input-password") {
    enterPasswordDialog(*ffi);
  } else if (type == "terminal-admin-login") {
    enterUserLoginDialog(*ffi);
  } else if (type == "terminal-admin-login-password") {
    enterUserLoginAndPasswordDialog(*ffi);
  } else if (type == "restarting") {
    // The peer restarts: one reconnect now and one with the loading box when the window ends;
    // the peer's repeats meanwhile change nothing.
    if (restartTimer && restartTimer->isActive()) return;
    leaveRelativeMouseMode();
    cancelPendingRestoreTimer();
    if (auto* core = ffi->core()) core->sessionReconnect(sid, false);
    clearPermissions();
    std::weak_ptr<FFI> weak = ffi;
    restartTimer = ffi->shell().timers().singleShot(kRestartWindow, [weak, sid] {
      auto p = weak.lock();
      if (!p) return;
      auto& model = p->ffiModel();
      model.restartTimer.reset();
      if (!p->closed) model.reconnect(p->dialogManager(), sid, false);
    });
  } else if (type == "restarting-show") {
    restartTimer.reset();
    reconnect(dm, sid, false);
  } else if (type == "wait-remote-accept-nook") {
    showWaitAcceptDialog(type, title, text, dm);
  } else if (type == "on-uac" || type == "on-foreground-elevated") {
    showOnBlockDialog(sid, type, title, text, dm);
  } else if (type == "wait-uac") {
    showWaitUacDialog(sid, dm, type);
  } else if (type == "elevation-error") {
    showElevationError(sid, type, title, text, dm);
  } else if (type == "relay-hint" || type == "relay-hint2") {
    showRelayHintDialog(sid, type, title, text, dm);
  } else if (text == kWaitingForImage) {
    showConnectedWaitingForImage(dm, sid, type, title, text);
  } else if (title == "Privacy mode") {
    showPrivacyFailedDialog(sid, type, title, text, link, hasRetry(event), dm);
  } else {
    const bool retry = hasRetry(event) || shouldAutoRetryOnOffline(type, title, text);
    showMsgBox(sid, type, title, text, link, retry, dm);
  }
}

bool FfiModel::shouldAutoRetryOnOffline(const std::string& type, const std::string& title, const std::string& text) {
  if (type != "error" || title != "Connection Error" || text != "Remote desktop is offline") return false;
  if (!peerInfo->received.get()) return false;
  auto ffi = parent_.lock();
  if (!ffi) return false;
  const auto now = ffi->shell().timers().now();
  if (!offlineRetryStart) {
    offlineRetryStart = now;
    return true;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now - *offlineRetryStart) < kOfflineRetryWindow;
}

QCoro::Task<void> FfiModel::showMsgBox(std::string sid, std::string type, std::string title, std::string text,
                                       std::string link, bool retry, OverlayDialogManager& dm) {
  auto ffi = parent_.lock();
  ShellContext* shell = ffi ? &ffi->shell() : nullptr;
  const bool endNote = ffi && allowAskForNoteAtEndOfConnection(*shell, ffi.get(), false) &&
                       (title == "Connection Error" || type == "restarting");
  std::weak_ptr<FFI> weak = parent_;

  retryTimer.reset();
  if (!retry) {
    retryDelaySeconds = 1;
    offlineRetryStart.reset();
  }

  if (endNote && !retry) {
    ConnEndAudit mode{type, title, text};
    ffi.reset();
    auto* session = weak.lock().get();
    co_await showConnEndAuditDialogCloseCanceled(*shell, *session, mode);
    if (auto p = weak.lock()) p->ffiModel().closeConnection();
    co_return;
  }

  MsgBoxOptions options;
  if (retry) {
    options.reconnect = [weak](OverlayDialogManager& manager, const std::string& id, bool forceRelay) {
      if (auto p = weak.lock()) p->ffiModel().reconnect(manager, id, forceRelay);
    };
    options.reconnectTimeout = retryDelaySeconds;
  }
  if (endNote && retry) {
    options.onSubmit = [weak, shell, type, title, text] {
      auto p = weak.lock();
      if (!p) return;
      p->ffiModel().retryTimer.reset();
      auto noteThenClose = [](std::weak_ptr<FFI> weak, ShellContext* shell, ConnEndAudit mode) -> QCoro::Task<void> {
        auto session = weak.lock();
        if (!session) co_return;
        auto* raw = session.get();
        session.reset();
        co_await showConnEndAuditDialogCloseCanceled(*shell, *raw, mode);
        if (auto again = weak.lock()) again->ffiModel().closeConnection();
      };
      noteThenClose(weak, shell, ConnEndAudit{type, title, text});
    };
  }
  msgBox(sid, type, title, text, link, dm, std::move(options));

  if (retry && ffi) {
    OverlayDialogManager* manager = &dm;
    retryTimer = ffi->shell().timers().singleShot(std::chrono::seconds(retryDelaySeconds), [weak, manager, sid] {
      if (auto p = weak.lock()) p->ffiModel().reconnect(*manager, sid, false);
    });
    // The delay doubles without a bound of its own; it stops short of overflowing.
    if (retryDelaySeconds <= INT_MAX / 2) retryDelaySeconds *= 2;
  }
}

QCoro::Task<void> FfiModel::showPrivacyFailedDialog(std::string sid, std::string type, std::string title,
                                                    std::string text, std::string link, bool retry,
                                                    OverlayDialogManager& dm) {
  std::weak_ptr<FFI> weak = parent_;
  auto ffi = weak.lock();
  if (!ffi) co_return;
  Future<Unit> wait = ffi->shell().timers().delay(kPrivacyFailureDelay);
  ffi.reset();
  if (!co_await wait) co_return;
  auto again = weak.lock();
  if (!again) co_return;
  auto& model = again->ffiModel();
  again.reset();
  co_await model.showMsgBox(sid, type, title, text, link, retry, dm);
}

QCoro::Task<void> FfiModel::showRelayHintDialog(std::string sid, std::string type, std::string title,
                                                std::string text, OverlayDialogManager& dm) {
  std::weak_ptr<FFI> weak = parent_;
  ShellContext& ctx = dm.context();
  std::string hint = "\n\n" + translate(ctx, "relay_hint_tip");
  if (contains(text, "10054") || contains(text, "104")) hint.clear();
  const std::string full = translate(ctx, text) + hint;

  if (auto ffi = weak.lock(); ffi && allowAskForNoteAtEndOfConnection(ctx, ffi.get(), false) && peerInfo->received.get()) {
    ConnEndAudit mode{type, title, full};
    auto* raw = ffi.get();
    ffi.reset();
    const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(ctx, *raw, mode);
    if (!cancelled)
      if (auto p = weak.lock()) p->ffiModel().closeConnection();
    co_return;
  }

  using Manager = OverlayDialogManager;
  Manager::Builder<bool> builder = [&ctx, weak, sid, type, title, full](Manager::SetState, Manager::Close<bool> close,
                                                                       QWidget*) -> QWidget* {
    auto closeAll = [weak, close] {
      close(false);
      if (auto p = weak.lock()) p->ffiModel().closeConnection();
    };
    auto reconnectVia = [weak, close, sid](bool relay) {
      return [weak, close, sid, relay] {
        close(true);
        if (auto p = weak.lock()) p->ffiModel().reconnect(p->dialogManager(), sid, relay);
      };
    };
    std::vector<QWidget*> buttons;
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    buttons.push_back(dialogButton(ctx, "Close", closeAll, outlined));
    if (type == "relay-hint") buttons.push_back(dialogButton(ctx, "Connect via relay", reconnectVia(true), outlined));
    buttons.push_back(dialogButton(ctx, "Retry", reconnectVia(false)));
    if (type == "relay-hint2") {
      DialogButtonOptions green;
      green.buttonStyle = "QPushButton { background-color: #4CAF50; color: white; }";
      buttons.push_back(dialogButton(ctx, "Connect via relay", reconnectVia(true), green));
    }
    CustomAlertDialogParams p;
    p.content = msgboxContent(ctx, type, title, full);
    p.contentMaxWidth = 500;
    p.actions = std::move(buttons);
    p.onCancel = closeAll;
    auto* dialog = new CustomAlertDialog(ctx, std::move(p));
    dialog->setObjectName("relayHintDialog");
    return dialog;
  };
  dm.show<bool>(builder, false, false, sid + "-" + type);
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager& dm, const std::string& sid, const std::string& type,
                                            const std::string& title, const std::string& text) {
  if (!waitingForFirstImage.get()) return;
  auto ffi = parent_.lock();
  if (!ffi) return;
  ShellContext& ctx = dm.context();
  std::weak_ptr<FFI> weak = ffi;
  using Manager = OverlayDialogManager;
  Manager::Builder<bool> builder = [&ctx, weak, type, title, text](Manager::SetState, Manager::Close<bool> close,
                                                                  QWidget*) -> QWidget* {
    auto cancel = [weak, close] {
      close(false);
      if (auto p = weak.lock()) p->ffiModel().closeConnection();
    };
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    CustomAlertDialogParams p;
    p.content = msgboxContent(ctx, type, title, text);
    p.content->setProperty("role", "msgbox");
    p.contentMaxWidth = 500;
    p.actions = {dialogButton(ctx, "Cancel", cancel, outlined)};
    p.onCancel = cancel;
    auto* dialog = new CustomAlertDialog(ctx, std::move(p));
    dialog->setObjectName("waitingForImageDialog");
    return dialog;
  };
  dm.show<bool>(builder, false, false, sid + "-waiting-for-image");
  waitingForImageDialog.set(true);
  waitingForImageTimer = ctx.timers().singleShot(kWaitingForImageNudge, [weak, sid] {
    auto p = weak.lock();
    if (!p) return;
    auto& model = p->ffiModel();
    // Still no picture: an empty OS password wakes a peer that waits at its sign-in screen.
    if (model.waitingForFirstImage.get() && !model.renderSwitchWait)
      if (auto* core = p->core()) core->sessionInputOsPassword(sid, "");
  });
  if (auto* core = ffi->core()) core->sessionOnWaitingForImageDialogShow(sid);
}

void FfiModel::handleToast(const SessionEvent& event) {
  auto ffi = parent_.lock();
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
    showSessionToast(ctx, {}, true, false, duration);
  } else {
    showSessionToast(ctx, translate(ctx, text), false, contains(type, "error"), duration);
  }
}

void FfiModel::handleMultipleWindowsSession(const SessionEvent& event, const std::string& sid) {
  auto ffi = parent_.lock();
  if (!ffi) return;
  showWindowsSessionsDialog(translate(ffi->shell(), "Multiple Windows sessions found"),
                            translate(ffi->shell(), "Please select the session you want to connect to"), ffi->dialogManager(), sid,
                            stringOr(event, "windows_sessions"));
}

void FfiModel::cancelMsgBox(const SessionEvent& event, const std::string& sid) {
  if (auto ffi = parent_.lock()) ffi->dialogManager().dismissByTag(sid + "-" + stringOr(event, "tag"));
}

void FfiModel::resetRestartReconnectState() { restartTimer.reset(); }

void FfiModel::cancelPendingRestoreTimer() {
  pendingRestoreTimer.reset();
  pendingRestoreDisplay.reset();
}

void FfiModel::reconnect(OverlayDialogManager& dialogManager, const std::string& sid, bool forceRelay) {
  auto ffi = parent_.lock();
  if (!ffi) return;
  leaveRelativeMouseMode();
  cancelPendingRestoreTimer();
  if (auto* core = ffi->core()) core->sessionReconnect(sid, forceRelay);
  clearPermissions();
  dialogManager.dismissAll();
  std::weak_ptr<FFI> weak = ffi;
  dialogManager.showLoading("Connecting...", [weak] {
    if (auto p = weak.lock()) p->ffiModel().closeConnection();
  });
}

}  // namespace tarnwick::app::models
