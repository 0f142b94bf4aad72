/*
 * Runs the dialogs of a connection: login and two-factor code, wrong password, waiting for
 * acceptance, elevation, choice of a Windows session, switching sides, restart and closing. Most
 * take the context from the session's dialog manager, and many dismiss the open dialogs before
 * showing their own. In the login dialogs cancelling also closes the connection, while submitting
 * hands the data to the session and shows a loading dialog that can still close it. Widgets write
 * into shared state that the callbacks read later.
 */
#include "app/shell/widgets/connection_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/widgets/combo_box.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_2fa_field.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/elevation_dialogs.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;
using Controller = std::shared_ptr<TextEditingController>;

// A null controller reads as empty, so submit can read fields that the dialog does not have.
QString trimmedControllerText(const Controller& c) { return c ? c->text.trimmed() : QString(); }

void closeCurrentConnection(ShellContext& ctx) {
  // Names no peer, unlike switchSides, which passes the peer's id.
  if (ctx.closeConnection) ctx.closeConnection(std::nullopt);
}

void showLoggingIn(ShellContext& ctx, Manager& manager) {
  manager.showLoading("Logging in...", [&ctx] { closeCurrentConnection(ctx); });
}

// Null controllers decide the form: without `password` there is no connection password part, and
// without `osUser` and `osPassword` no account part.
struct LoginState {
  Controller password, osUser, osPassword;
  std::optional<std::string> descTip;
  QString userError;
  bool remember = false;
};

// Builds the account part, the password part or both from the controllers that are set. The texts
// live in the controllers, so a rebuild after setState keeps what was typed.
QWidget* loginBody(ShellContext& ctx, std::shared_ptr<LoginState> s, Manager::SetState setState) {
  auto* body = new QWidget;
  auto* l = new QVBoxLayout(body);
  l->setContentsMargins(0, 0, 0, 0);
  if (s->osUser && s->osPassword) {
    if (s->descTip) {
      auto* desc = translatedText(ctx, *s->descTip);
      desc->setStyleSheet("font-size: 16px;");
      // At most three lines: a line spacing of 20 gives 20 * 3 + 4 = 64 pixels.
      desc->setMaximumHeight(desc->fontMetrics().lineSpacing() * 3 + 4);
      l->addWidget(desc);
    }
    DialogTextFieldParams up;
    up.title = QString::fromStdString(translate(ctx, "Username"));
    up.prefixIcon = dialogIcon(DialogIcon::account, 0xFF888888);
    up.controller = s->osUser;
    auto* user = new DialogTextField(ctx, up);
    user->setObjectName("osUsername");
    QObject::connect(user->field(), &QLineEdit::textChanged, [s, setState] {
      // Rebuilds only while an error is showing; otherwise every keystroke would rebuild the
      // dialog.
      if (!s->userError.isEmpty()) setState([s] { s->userError.clear(); });
    });
    l->addWidget(user);
    l->addWidget(errorLine(ctx, s->userError, "usernameError"));
    PasswordWidgetParams pp;
    pp.controller = s->osPassword;
    // With an account part the typing starts at the user name, so neither password field asks for
    // the focus.
    pp.autoFocus = false;
    auto* osPw = new PasswordWidget(ctx, pp);
    osPw->setObjectName("osPassword");
    l->addWidget(osPw);
  }
  if (s->osUser && s->password) l->addSpacing(12);
  if (s->password) {
    l->addWidget(translatedText(ctx, "verify_corvexa_password_tip"));
    PasswordWidgetParams pp;
    pp.controller = s->password;
    pp.autoFocus = !s->osUser;
    auto* pw = new PasswordWidget(ctx, pp);
    pw->setObjectName("password");
    if (s->osUser) pw->textField()->setProperty("noAutofocus", true);
    l->addWidget(pw);
    l->addWidget(dialogCheckBox(ctx, "Remember password", s->remember, [s](bool on) { s->remember = on; }));
  }
  return body;
}

QCoro::Task<void> connectDialog(ShellSession* ffi, Controller password, Controller osUser, Controller osPassword,
                                std::optional<std::string> descTip) {
  Manager& manager = ffi->dialogManager();
  ShellContext& ctx = manager.context();
  auto s = std::make_shared<LoginState>();
  s->password = password;
  s->osUser = osUser;
  s->osPassword = osPassword;
  s->descTip = descTip;
  // Copied before the wait, so the callbacks do not depend on the session still holding it.
  const std::string sessionId = ffi->sessionId();
  if (password && ctx.dialogCore) {
    // The session, and the manager it owns, may close while the core answers.
    const LifetimeToken alive = manager.lifetime();
    auto remember = co_await guarded(alive, ctx.dialogCore->sessionGetRemember(sessionId));
    s->remember = remember.value_or(false);
  }
  // Comes after the wait, so dialogs opened while the core was answering are dismissed too.
  manager.dismissAll();
  manager.show<bool>(
      [&ctx, s, ffi, sessionId](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto cancel = [&ctx, close] {
          close(false);
          closeCurrentConnection(ctx);
        };
        auto submit = [&ctx, s, ffi, sessionId, setState, close] {
          // An empty user name shows an error under its field, while an empty connection password
          // just leaves the dialog open. An empty account password is let through.
          if (s->osUser && trimmedControllerText(s->osUser).isEmpty()) {
            setState([&ctx, s] { s->userError = QString::fromStdString(translate(ctx, "Empty Username")); });
            return;
          }
          // All three are trimmed, so " abc " is sent as "abc"; a part that the dialog lacks is
          // sent as an empty string.
          const std::string user = trimmedControllerText(s->osUser).toStdString();
          const std::string osPw = trimmedControllerText(s->osPassword).toStdString();
          const std::string pw = trimmedControllerText(s->password).toStdString();
          if (s->password && pw.empty()) return;
          ffi->login(user, osPw, sessionId, pw, s->remember);
          // Closes first, so that the loading dialog opens after the login form has gone.
          close(true);
          showLoggingIn(ctx, ffi->dialogManager());
        };
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx, "Password Required", DialogIcon::password);
        p.content = loginBody(ctx, s, setState);
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", cancel, DialogIcon::close),
                     filledButton(ctx, "OK", submit, DialogIcon::check)};
        p.onSubmit = submit;
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

Controller controller() { return std::make_shared<TextEditingController>(); }

}  // namespace

// The three functions below differ only in which controllers they pass: a null one leaves its
// field out. This one asks for the connection password alone.
void enterPasswordDialog(ShellSession& ffi) { connectDialog(&ffi, controller(), nullptr, nullptr, std::nullopt); }

void enterUserLoginDialog(ShellSession& ffi) {
  connectDialog(&ffi, nullptr, controller(), controller(), std::string("terminal-admin-login-tip"));
}

void enterUserLoginAndPasswordDialog(ShellSession& ffi) {
  connectDialog(&ffi, controller(), controller(), controller(), std::string("terminal-admin-login-tip"));
}

void enter2FaDialog(ShellSession& ffi) {
  Manager& manager = ffi.dialogManager();
  ShellContext& ctx = manager.context();
  manager.dismissAll();
  // `ready` follows the six-digit check and drives the OK button; `trust` stays false when the
  // checkbox is not offered.
  struct State {
    Controller code = std::make_shared<TextEditingController>();
    bool ready = false;
    bool trust = false;
  };
  auto s = std::make_shared<State>();
  ShellSession* session = &ffi;
  manager.show<bool>([&ctx, s, session](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto cancel = [&ctx, close] {
      close(false);
      closeCurrentConnection(ctx);
    };
    auto submit = [&ctx, s, session, close] {
      session->send2FA(session->sessionId(), s->code->text.trimmed().toStdString(), s->trust);
      close(true);
      showLoggingIn(ctx, session->dialogManager());
    };
    auto* body = new QWidget;
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    Dialog2FaFieldParams fp;
    fp.controller = s->code;
    fp.title = "Verification code";
    // Made before the code field, because the field's change handler switches this button.
    QPushButton* ok = filledButton(ctx, "OK", submit);
    ok->setEnabled(s->ready);
    QPointer<QPushButton> okRef = ok;
    // Switches the button in place instead of calling setState, so the field is not rebuilt under
    // the user's typing.
    fp.onChanged = [s, okRef] {
      s->ready = isSixDigitCode(s->code->text);
      if (okRef) okRef->setEnabled(s->ready);
    };
    l->addWidget(new Dialog2FaField(ctx, fp));
    // A missing core or a failed answer counts as not enabled and hides the checkbox.
    if (ctx.dialogCore && ctx.dialogCore->sessionGetEnableTrustedDevices(session->sessionId()).value_or(false)) {
      l->addWidget(dialogCheckBox(ctx, "Trust this device", s->trust, [s](bool on) { s->trust = on; }));
    }
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "enter-2fa-title");
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", cancel), ok};
    p.onSubmit = submit;
    p.onCancel = cancel;
    (void)setState;
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

void wrongPasswordDialog(ShellSession& ffi, const std::string& type, const std::string& title, const std::string& text) {
  Manager& manager = ffi.dialogManager();
  ShellContext& ctx = manager.context();
  manager.dismissAll();
  ShellSession* session = &ffi;
  manager.show<bool>(
      [&ctx, session, type, title, text](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto cancel = [&ctx, close] {
          close(false);
          closeCurrentConnection(ctx);
        };
        // Does not close this dialog itself: connectDialog dismisses it once the core has
        // answered, just before the password form opens.
        auto retry = [session] { enterPasswordDialog(*session); };
        CustomAlertDialogParams p;
        p.content = msgboxContent(ctx, type, title, text);
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", cancel), filledButton(ctx, "Retry", retry)};
        p.onSubmit = retry;
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

// Has no submit action: it stays until the user cancels, which closes the connection, or until
// something else dismisses it.
void showWaitAcceptDialog(const std::string& type, const std::string& title, const std::string& text,
                          OverlayDialogManager& dialogManager) {
  ShellContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  dialogManager.show<bool>(
      [&ctx, type, title, text](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto cancel = [&ctx, close] {
          close(false);
          closeCurrentConnection(ctx);
        };
        CustomAlertDialogParams p;
        p.content = msgboxContent(ctx, type, title, text);
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", cancel)};
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

void showOnBlockDialog(const std::string& sessionId, const std::string& type, const std::string& title,
                       const std::string& text, OverlayDialogManager& dialogManager) {
  // Dialogs opened below are tagged with session id and type, so session "s1" with type "wait-uac"
  // gets "s1-wait-uac". A repeated call finds that tag and opens no second dialog.
  if (dialogManager.existing(sessionId + "-wait-uac") || dialogManager.existing(sessionId + "-request-elevation"))
    return;
  ShellContext& ctx = dialogManager.context();
  // A type containing "uac" puts the tip on the next line; others get a blank line between.
  const std::string body = translate(ctx, text) + (type.find("uac") != std::string::npos ? "\n" : "\n\n") +
                           translate(ctx, "request_elevation_tip");
  auto* manager = &dialogManager;
  dialogManager.show<bool>(
      [&ctx, sessionId, type, title, body, manager](Manager::SetState, Manager::Close<bool> close,
                                                    QWidget*) -> QWidget* {
        auto wait = [close] { close(false); };
        auto request = [close, sessionId, manager] {
          // Closes this dialog before the elevation dialog opens on the same manager.
          close(true);
          showRequestElevationDialog(sessionId, *manager);
        };
        CustomAlertDialogParams p;
        p.content = msgboxContent(ctx, type, title, body);
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Wait", wait), filledButton(ctx, "Request Elevation", request)};
        p.onSubmit = request;
        p.onCancel = wait;
        return new CustomAlertDialog(ctx, std::move(p));
      },
      false, false, sessionId + "-" + type);
}

void showWindowsSessionsDialog(const std::string& title, const std::string& text, OverlayDialogManager& dialogManager,
                               const std::string& sessionId, const std::string& sessionsJson) {
  ShellContext& ctx = dialogManager.context();
  std::vector<std::string> ids, names;
  // With exceptions off, bad JSON gives a discarded value, which is not an array, so it is logged
  // in the same branch as JSON of another kind.
  auto list = nlohmann::json::parse(sessionsJson, nullptr, false);
  if (!list.is_array()) {
    ctx.log("Windows sessions are not a JSON list: " + sessionsJson.substr(0, 200));
  } else {
    for (const auto& item : list) {
      if (!item.is_object()) continue;
      // Takes strings as they are and writes other values as JSON: a sid of 3 becomes "3". A
      // missing key gives an empty string, so ids and names stay equally long and match by index.
      auto text = [&item](const char* key) {
        auto it = item.find(key);
        if (it == item.end()) return std::string();
        return it->is_string() ? it->get<std::string>() : it->dump();
      };
      ids.push_back(text("sid"));
      names.push_back(text("name"));
    }
  }
  // Returns before dismissAll, so without sessions the open dialogs stay.
  if (ids.empty()) return;
  // The first session is preselected, so Connect has an id to send even if the user never opens
  // the list.
  auto selected = std::make_shared<std::string>(ids.front());
  dialogManager.dismissAll();
  dialogManager.show<bool>([&ctx, title, text, sessionId, ids, names, selected](
                               Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    auto connect = [&ctx, sessionId, selected, close] {
      if (ctx.dialogCore) ctx.dialogCore->sessionSendSelectedSessionId(sessionId, *selected);
      close(true);
    };
    auto* body = column({msgboxContent(ctx, "", title, text),
                         new ComboBox(ids, names, *selected, [selected](const std::string& key) { *selected = key; })});
    CustomAlertDialogParams p;
    p.content = body;
    p.contentMaxWidth = 500;
    p.actions = {filledButton(ctx, "Connect", connect)};
    return new CustomAlertDialog(ctx, std::move(p));
  });
}

namespace {
// Takes the strings by value, as the callback that starts it goes away with its dialog. A failed
// switch is only logged; the connection to the peer is closed either way.
QCoro::Task<void> switchSides(ShellContext& ctx, std::string sessionId, std::string peerId) {
  if (ctx.dialogCore) {
    auto done = co_await ctx.dialogCore->sessionSwitchSides(sessionId);
    if (!done) ctx.log("switch sides: " + done.error());
  }
  if (ctx.closeConnection) ctx.closeConnection(peerId);
}
}  // namespace

void showConfirmSwitchSidesDialog(const std::string& sessionId, const std::string& peerId,
                                  OverlayDialogManager& dialogManager) {
  ShellContext& ctx = dialogManager.context();
  dialogManager.show<bool>(
      [&ctx, sessionId, peerId](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto ok = [&ctx, sessionId, peerId, close] {
          close(true);
          switchSides(ctx, sessionId, peerId);
        };
        auto cancel = [close] { close(false); };
        CustomAlertDialogParams p;
        p.content = msgboxContent(ctx, "info", "Switch Sides", "Please confirm if you want to share your desktop?");
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", cancel), filledButton(ctx, "OK", ok)};
        p.onSubmit = ok;
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

QCoro::Task<void> showRestartRemoteDevice(PeerInfo peer, std::string peerId, std::string sessionId,
                                          OverlayDialogManager& dialogManager) {
  ShellContext& ctx = dialogManager.context();
  // For user "ann" on "desk" with id 123 the second line reads "ann@desk(123) ?".
  const std::string question = translate(ctx, "Are you sure you want to restart") + " \n" + peer.username + "@" +
                               peer.hostname + "(" + peerId + ") ?";
  Manager::Builder<bool> builder = [&ctx, question](Manager::SetState, Manager::Close<bool> close,
                                                    QWidget*) -> QWidget* {
    auto ok = [close] { close(true); };
    // Closes without an answer, which the check at the end treats as a no.
    auto cancel = [close] { close(std::nullopt); };
    auto* text = new QLabel(QString::fromStdString(question));
    text->setObjectName("restartQuestion");
    text->setWordWrap(true);
    CustomAlertDialogParams p;
    p.title = dialogTitle(ctx, "Restart remote device", DialogIcon::warning, 0xFFE04F5F);
    p.content = text;
    p.contentMaxWidth = 500;
    p.actions = {outlinedButton(ctx, "Cancel", cancel, DialogIcon::close),
                 filledButton(ctx, "OK", ok, DialogIcon::check)};
    p.onSubmit = ok;
    p.onCancel = cancel;
    return new CustomAlertDialog(ctx, std::move(p));
  };
  // Built apart from the co_await: GCC 12 mishandles temporaries inside co_await expressions.
  Future<bool> shown = dialogManager.show<bool>(std::move(builder));
  auto result = co_await shown;
  // Restarts only on an explicit OK; a cancelled or dismissed dialog does nothing.
  if (result.value_or(false) && ctx.dialogCore) ctx.dialogCore->sessionRestartRemoteDevice(sessionId);
}

// Closing asks one question only: the note dialog carries its own confirmation, so the plain
// message box opens just when no note is to be asked for.
QCoro::Task<void> clientClose(std::string sessionId, ShellSession& ffi) {
  ShellContext& ctx = ffi.dialogManager().context();
  if (allowAskForNoteAtEndOfConnection(ctx, &ffi, true)) {
    const bool cancelled = co_await showConnEndAuditDialogCloseCanceled(ctx, ffi);
    // The result is true when the user cancelled, so the connection closes on false.
    if (!cancelled) closeCurrentConnection(ctx);
    co_return;
  }
  MsgBoxOptions o;
  o.onSubmit = [&ctx] { closeCurrentConnection(ctx); };
  msgBox(sessionId, "info", "Close", "Are you sure to close the connection?", "", ffi.dialogManager(), o);
}

}  // namespace tarnwick::app
