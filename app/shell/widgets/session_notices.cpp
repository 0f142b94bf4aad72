/*
 * Puts up a session's toast and its three message boxes. The toast is a child widget of the
 * navigator root, styled and placed by hand here, then passed to showForAWhile with its duration.
 * Each box is described by a builder lambda given to OverlayDialogManager::show under the caller's
 * tag, and the builder makes the content, the buttons and the CustomAlertDialog around them.
 * Button handlers run after the show function has returned, so actions are captured by value,
 * while the context is held by reference and has to outlive the builder.
 */
#include "app/shell/widgets/session_notices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>

#include <memory>

#include "app/shell/common.h"
#include "app/shell/shell_context.h"
#include "app/shell/theme.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_button.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"

namespace tarnwick::app {

namespace {

// A notice of the session's window that a click closes; a newer one replaces it.
class SessionToast final : public QWidget {
 public:
  // The style sheet set in showSessionToast selects by this object name, so the two must change
  // together.
  explicit SessionToast(QWidget* parent) : QWidget(parent) { setObjectName("sessionToast"); }

 protected:
  // The widget is still inside its own event handler here, so deletion has to wait for the event
  // loop.
  void mouseReleaseEvent(QMouseEvent*) override { deleteLater(); }
};

}  // namespace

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
  // A plain QWidget subclass does not paint a style sheet background without this attribute, and
  // the text would stand on nothing.
  toast->setAttribute(Qt::WA_StyledBackground);
  // Splits the 0xAARRGGBB value into its bytes, with alpha as a fraction: 0x80102030 gives
  // rgba(16,32,48,...) with an alpha of about 0.502.
  toast->setStyleSheet(QStringLiteral("#sessionToast { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                           .arg((palette.toastFill >> 16) & 0xFF)
                           .arg((palette.toastFill >> 8) & 0xFF)
                           .arg(palette.toastFill & 0xFF)
                           .arg(((palette.toastFill >> 24) & 0xFF) / 255.0));
  auto* row = new QHBoxLayout(toast);
  row->setContentsMargins(16, 8, 16, 8);
  // A loading toast shows just the bar; `text` and `error` have no effect on it.
  if (loading) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("sessionToastSpinner");
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    row->addWidget(spinner);
  } else {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setObjectName("sessionToastText");
    const Argb ink = error ? 0xFFE04F5F : palette.toastInk;
    // Drops the alpha and pads to six digits, so 0xFF00AB12 becomes #00ab12; without the zero fill
    // a colour with little red would not be a valid hex colour.
    label->setStyleSheet(QStringLiteral("color: #%1;").arg(ink & 0xFFFFFF, 6, 16, QChar('0')));
    row->addWidget(label);
  }
  // The size must be settled before the move, which centres the toast by it. In a root of 800 by
  // 600 a toast of 200 by 40 lands at x 300 and y 540 - 20 = 520, so its middle is at nine tenths
  // of the height.
  toast->adjustSize();
  toast->move((root->width() - toast->width()) / 2, static_cast<int>(root->height() * 0.9) - toast->height() / 2);
  showForAWhile(ctx, toast, duration);
}

// The type picks the buttons: "relay-hint" gives Close, Connect via relay, Retry; "relay-hint2"
// gives Close, Retry and a green Connect via relay; another type gets just Close and Retry.
void showRelayHintDialog(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                         const std::string& title, const std::string& text, models::RelayHintActions actions) {
  using Manager = OverlayDialogManager;
  ShellContext& ctx = dialogs.context();
  Manager::Builder<bool> builder = [&ctx, actions, type, title, text](Manager::SetState, Manager::Close<bool> close,
                                                                     QWidget*) -> QWidget* {
    // Closes the box before running the action, so the action starts with this box already
    // answered. An empty action is allowed and just closes.
    auto closeAll = [actions, close] {
      close(false);
      if (actions.close) actions.close();
    };
    // Makes the handler for one button: true reconnects through the relay, false is the plain
    // Retry. Both answer the box with true.
    auto reconnectVia = [actions, close](bool relay) {
      return [actions, close, relay] {
        close(true);
        if (actions.reconnect) actions.reconnect(relay);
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
    p.content = msgboxContent(ctx, type, title, text);
    p.contentMaxWidth = 500;
    p.actions = std::move(buttons);
    // Escape takes the same path as the Close button, so the model hears of both in the same way.
    p.onCancel = closeAll;
    auto* dialog = new CustomAlertDialog(ctx, std::move(p));
    dialog->setObjectName("relayHintDialog");
    return dialog;
  };
  dialogs.show<bool>(builder, false, false, tag);
}

void showWaitingForImageDialog(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                               const std::string& title, const std::string& text, std::function<void()> onCancel) {
  using Manager = OverlayDialogManager;
  ShellContext& ctx = dialogs.context();
  Manager::Builder<bool> builder = [&ctx, onCancel, type, title, text](Manager::SetState, Manager::Close<bool> close,
                                                                      QWidget*) -> QWidget* {
    // Shared by the Cancel button and Escape; the box closes first, then the callback runs if
    // there is one.
    auto cancel = [onCancel, close] {
      close(false);
      if (onCancel) onCancel();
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
  dialogs.show<bool>(builder, false, false, tag);
}

// The builder ignores its close function, so a press just reports to `actions`. With no onCancel
// set, Escape does not count as Cancel either.
void showScreenshotDialog(OverlayDialogManager& dialogs, const std::string& tag, models::ScreenshotActions actions) {
  using Manager = OverlayDialogManager;
  ShellContext& ctx = dialogs.context();
  Manager::Builder<bool> builder = [&ctx, actions](Manager::SetState, Manager::Close<bool>, QWidget*) -> QWidget* {
    // The pointer is kept until the click, not the characters, so pass string literals or other
    // text that lives as long as the button.
    auto handle = [actions](const char* action) {
      return [actions, action] {
        if (actions.handle) actions.handle(action);
      };
    };
    auto saveAs = [actions] {
      if (actions.saveAs) actions.saveAs();
    };
    auto* save = dialogButton(ctx, "Save as", saveAs);
    // The dots are added after the translation, so the text looked up stays "Save as" without
    // them.
    save->setText(QString::fromStdString(translate(ctx, "Save as") + "..."));
    CustomAlertDialogParams p;
    p.content = msgboxContent(ctx, "custom-nook-nocancel-hasclose", "Take screenshot", "screenshot-action-tip");
    p.content->setProperty("role", "msgbox");
    p.contentMaxWidth = 500;
    p.actions = {save, dialogButton(ctx, "Copy to clipboard", handle("1")), dialogButton(ctx, "Cancel", handle("2"))};
    auto* dialog = new CustomAlertDialog(ctx, std::move(p));
    dialog->setObjectName("screenshotDialog");
    return dialog;
  };
  dialogs.show<bool>(builder, false, false, tag);
}

}  // namespace tarnwick::app
