/*
 * Leads the user through asking a remote session for elevated rights. The request dialog collects
 * a choice and perhaps an administrator's account, passes them to dialogCore and gives way to the
 * waiting dialog; the error dialog can lead back to the request. The builder runs again after
 * setState, so choice, typed text and messages live in a shared ElevationState outside the
 * widgets. The request and waiting dialogs dismiss what the manager has open before they show,
 * while the error dialog clears only its own tag.
 */
#include "app/shell/widgets/elevation_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;

// What the request dialog must remember from one build to the next. The builder and its callbacks
// share it by pointer, so it lives as long as the last of them. A blank error string means that no
// error line is shown.
struct ElevationState {
  std::string choice;  // "" asks the remote user, "logon" sends an administrator's account
  std::shared_ptr<TextEditingController> user = std::make_shared<TextEditingController>();
  std::shared_ptr<TextEditingController> password = std::make_shared<TextEditingController>();
  QString userError, passwordError;
};

// Builds one choice with an optional hint, indented by 24 under the button. The checked state
// comes from state->choice on each build, so selecting one row unchecks the other through the
// rebuild and not through Qt's grouping. The empty value is named "radio-ask".
QWidget* radioRow(ShellContext& ctx, const std::string& value, const std::string& text, const char* smallText,
                  std::shared_ptr<ElevationState> state, Manager::SetState setState) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  auto* radio = new QRadioButton(QString::fromStdString(translate(ctx, text)));
  radio->setObjectName(QString::fromStdString("radio-" + (value.empty() ? std::string("ask") : value)));
  radio->setChecked(state->choice == value);
  // With exclusivity off, a click on the chosen button unchecks it; the handler then writes the
  // same choice again and the rebuild checks it.
  radio->setAutoExclusive(false);
  QObject::connect(radio, &QRadioButton::clicked,
                   [state, value, setState] { setState([state, value] { state->choice = value; }); });
  l->addWidget(radio);
  if (smallText) {
    auto* tip = translatedText(ctx, smallText, true);
    tip->setContentsMargins(24, 0, 0, 0);
    l->addWidget(tip);
  }
  return box;
}

}  // namespace

void showRequestElevationDialog(const std::string& sessionId, OverlayDialogManager& dialogManager) {
  ShellContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  auto state = std::make_shared<ElevationState>();
  // The builder and its callbacks run after this function has returned, so they hold the manager
  // by address and the context by reference. Both must outlive the dialog.
  auto* manager = &dialogManager;
  dialogManager.show<bool>(
      [&ctx, state, sessionId, manager](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // Shared by the OK button and the dialog's submit action. It reads the state when it runs,
        // not when it was built, so it sees the latest text. A failed check returns early and
        // leaves the dialog open with a message.
        auto submit = [&ctx, state, sessionId, manager, setState, close] {
          if (state->choice == "logon") {
            // The name is checked first, so with both fields blank only the name is reported; the
            // password gets its turn on the next try.
            if (state->user->text.isEmpty()) {
              setState([&ctx, state] { state->userError = QString::fromStdString(translate(ctx, "Empty Username")); });
              return;
            }
            if (state->password->text.isEmpty()) {
              setState([&ctx, state] {
                // Getting this far means a name was entered, so a message left from an earlier try
                // no longer applies.
                state->userError.clear();
                state->passwordError = QString::fromStdString(translate(ctx, "Empty Password"));
              });
              return;
            }
            if (ctx.dialogCore)
              ctx.dialogCore->sessionElevateWithLogon(sessionId, state->user->text.toStdString(),
                                                      state->password->text.toStdString());
          } else if (ctx.dialogCore) {
            ctx.dialogCore->sessionElevateDirect(sessionId);
          }
          // Closing first gives this dialog its result of true before showWaitUacDialog dismisses
          // whatever is open.
          close(true);
          showWaitUacDialog(sessionId, *manager, "wait-uac");
        };
        auto* body = new QWidget;
        auto* l = new QVBoxLayout(body);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(radioRow(ctx, "", "Ask the remote user for authentication",
                              "Choose this if the remote account is administrator", state, setState));
        l->addWidget(
            radioRow(ctx, "logon", "Transmit the username and password of administrator", nullptr, state, setState));
        // The note and both fields exist only for the account choice. Switching away destroys the
        // widgets, but the typed text stays in the controllers and fills the new fields on the way
        // back.
        if (state->choice == "logon") {
          auto* note = new QWidget;
          note->setObjectName("uacNote");
          auto* nl = new QHBoxLayout(note);
          auto* icon = new QLabel;
          icon->setPixmap(dialogIconPixmap(DialogIcon::info, 0xFF2C8CFF, 20));
          nl->addWidget(icon, 0, Qt::AlignTop);
          nl->addWidget(translatedText(ctx, "still_click_uac_tip", true), 1);
          l->addWidget(note);
          DialogTextFieldParams up;
          up.title = QString::fromStdString(translate(ctx, "Username"));
          up.hintText = QString::fromStdString(translate(ctx, "elevation_username_tip"));
          up.prefixIcon = dialogIcon(DialogIcon::account, 0xFF888888);
          up.controller = state->user;
          // Left unset for a blank message, because a present but empty errorText would still add
          // an error line.
          if (!state->userError.isEmpty()) up.errorText = state->userError;
          auto* user = new DialogTextField(ctx, up);
          user->setObjectName("username");
          l->addWidget(user);
          PasswordWidgetParams pp;
          pp.controller = state->password;
          pp.autoFocus = false;
          if (!state->passwordError.isEmpty()) pp.errorText = state->passwordError;
          auto* pw = new PasswordWidget(ctx, pp);
          pw->setObjectName("password");
          l->addWidget(pw);
        }
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx, "Request Elevation");
        p.content = body;
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(
                         ctx, "Cancel", [close] { close(false); }, DialogIcon::close),
                     filledButton(ctx, "OK", submit, DialogIcon::check)};
        p.onSubmit = submit;
        p.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(p));
      },
      false, false, sessionId + "-request-elevation");
}

// Shows the notice to wait for the remote side. The type only shapes the message content; the tag
// comes from the session alone, so it is the same for each type.
void showWaitUacDialog(const std::string& sessionId, OverlayDialogManager& dialogManager, const std::string& type) {
  ShellContext& ctx = dialogManager.context();
  dialogManager.dismissAll();
  dialogManager.show<bool>(
      [&ctx, type](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        CustomAlertDialogParams p;
        p.content = msgboxContent(ctx, type, "Wait", "wait_accept_uac_tip");
        p.contentMaxWidth = 500;
        p.actions = {filledButton(
            ctx, "OK", [close] { close(true); }, DialogIcon::check)};
        return new CustomAlertDialog(ctx, std::move(p));
      },
      false, false, sessionId + "-wait-uac");
}

// Reports a failed elevation and offers a way back to the request. The tag joins session and type,
// so session "s1" with type "error" gives "s1-error", and errors of different types can be open
// side by side.
void showElevationError(const std::string& sessionId, const std::string& type, const std::string& title,
                        const std::string& text, OverlayDialogManager& dialogManager) {
  ShellContext& ctx = dialogManager.context();
  const std::string tag = sessionId + "-" + type;
  // A dialog left under this tag would stay on screen out of reach once the tag is reused.
  dialogManager.dismissByTag(tag);
  auto* manager = &dialogManager;
  dialogManager.show<bool>(
      [&ctx, sessionId, type, title, text, manager](Manager::SetState, Manager::Close<bool> close,
                                                    QWidget*) -> QWidget* {
        auto retry = [close, sessionId, manager] {
          // Closes with true before the request dialog opens, as that dialog dismisses whatever
          // the manager still shows.
          close(true);
          showRequestElevationDialog(sessionId, *manager);
        };
        CustomAlertDialogParams p;
        p.content = msgboxContent(ctx, type, title, text);
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); })};
        // Compares the text exactly as passed in, so callers must hand over the untranslated
        // message; any other wording gets the Retry button.
        if (text != "No permission") p.actions.push_back(filledButton(ctx, "Retry", retry));
        p.onCancel = [close] { close(false); };
        p.onSubmit = retry;
        return new CustomAlertDialog(ctx, std::move(p));
      },
      false, false, tag);
}

}  // namespace tarnwick::app
