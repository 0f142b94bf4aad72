/*
 * Builds three address book dialogs: renaming, editing a peer's note, and setting or removing a
 * shared password. Each keeps its state in a shared struct outside the builder function, so that
 * when setState has the content built again, the typed text, the error and the progress mark are
 * still there. Input handlers write into that struct and the submit handlers read from it. The
 * returned future gets its value from close(), which is false on Cancel.
 */
#include "app/views/ab_dialogs/ab_dialogs.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/async_errors.h"
#include "app/shell/common.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/toast.h"
#include "app/models/ab_model.h"
#include "app/shell/text_helpers.h"

namespace tarnwick::app {

namespace {
using Manager = OverlayDialogManager;
using text_helpers::q;
}  // namespace

// Asks for a new name, starting from oldName. The validator and onCancel may be empty functions,
// but onSubmit is called unchecked and must be set.
Future<bool> renameDialog(ShellContext& ctx, const std::string& oldName, std::function<void(std::string)> onSubmit,
                          std::function<std::optional<std::string>(const std::string&)> validator, std::function<void()> onCancel) {
  struct State {
    std::shared_ptr<TextEditingController> name = std::make_shared<TextEditingController>();
    std::optional<std::string> error;
  };
  auto st = std::make_shared<State>();
  st->name->text = q(oldName);
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, st, onSubmit, validator, onCancel](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        DialogTextFieldParams p;
        p.title = q(translate(ctx, "Name"));
        p.controller = st->name;
        if (st->error) p.errorText = q(*st->error);
        auto* field = new DialogTextField(ctx, p);
        field->setObjectName("renameField");
        // textEdited reports typing but not text set by the program, so filling the field from the
        // controller does not come back through here.
        QObject::connect(field->field(), &QLineEdit::textEdited, [st](const QString& t) { st->name->text = t; });
        auto submit = [st, onSubmit, validator, setState, close] {
          if (validator) {
            // The validator gets the text as typed while onSubmit gets it trimmed: " Home " is
            // checked with its spaces and handed on as "Home".
            if (auto refused = validator(st->name->text.toStdString())) {
              // The refusal is stored before setState, because the builder reads it to show the
              // error under the field. Returning here leaves the dialog open for another try.
              st->error = *refused;
              setState([] {});
              return;
            }
          }
          // onSubmit runs before the dialog closes, so its work has been started by the time the
          // future yields true.
          onSubmit(st->name->text.trimmed().toStdString());
          close(true);
        };
        auto cancel = [onCancel, close] {
          if (onCancel) onCancel();
          close(false);
        };
        CustomAlertDialogParams d;
        d.title = dialogTitle(ctx, "Rename", DialogIcon::edit);
        d.content = field;
        d.contentMaxWidth = 500;
        d.actions = {outlinedButton(ctx, "Cancel", cancel, DialogIcon::close), filledButton(ctx, "OK", submit, DialogIcon::check)};
        d.onSubmit = submit;
        d.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(d));
      });
}

// Edits the note of one peer. The address book is held by reference until the change has finished,
// so it must outlive the dialog and the coroutine.
Future<bool> editAbPeerNoteDialog(ShellContext& ctx, models::AbModel& ab, const std::string& peerId) {
  struct State {
    QString note;
    bool inProgress = false;
  };
  auto st = std::make_shared<State>();
  st->note = q(ab.getPeerNote(peerId));
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, &ab, st, peerId](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* l = new QVBoxLayout(content);
        l->addWidget(translatedText(ctx, "Note"));
        auto* edit = new QPlainTextEdit(st->note);
        edit->setObjectName("noteField");
        edit->setMaximumHeight(80);
        QObject::connect(edit, &QPlainTextEdit::textChanged, [edit, st] {
          // At most 300 characters.
          if (edit->toPlainText().size() > 300) {
            // setPlainText emits textChanged again, so this handler runs nested once; the text is
            // then 300 long and skips this branch. Pasting up to 320 characters thus ends with the
            // first 300 stored. It also puts the cursor at the start, hence the move to the end.
            edit->setPlainText(edit->toPlainText().left(300));
            edit->moveCursor(QTextCursor::End);
          }
          st->note = edit->toPlainText();
        });
        l->addWidget(edit);
        if (st->inProgress) l->addWidget(thinProgressBar());
        auto submit = [&ab, st, peerId, setState, close] {
          // Set before setState, so that the content built next includes the progress bar.
          st->inProgress = true;
          setState([] {});
          // The coroutine takes what it needs as parameters, not captures: parameters are copied
          // into its frame, while captures would stay in this local lambda, which is gone once
          // submit returns at the first suspension.
          auto run = [](models::AbModel& ab, std::string id, std::string note, Manager::Close<bool> close) -> QCoro::Task<void> {
            co_await ab.changeNote(id, note);
            close(true);
          };
          runDetached(run(ab, peerId, st->note.toStdString(), close));
        };
        CustomAlertDialogParams d;
        d.title = dialogTitle(ctx, "Edit note");
        d.content = content;
        d.contentMaxWidth = 500;
        d.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }), filledButton(ctx, "OK", submit)};
        d.onSubmit = submit;
        d.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(d));
      });
}

// Sets, changes or removes the password a shared book keeps for a peer. Only the peer's id is
// copied into the dialog, together with whether it had a password, so `peer` itself need not
// outlive this call.
Future<bool> setSharedAbPasswordDialog(ShellContext& ctx, models::AbModel& ab, const std::string& bookName, const Peer& peer) {
  struct State {
    std::shared_ptr<TextEditingController> password = std::make_shared<TextEditingController>();
    bool inProgress = false;
  };
  auto st = std::make_shared<State>();
  const bool had = !peer.password.empty();
  const bool personal = ab.current().isPersonal();
  return ctx.globalFFI().dialogManager().show<bool>(
      [&ctx, &ab, st, bookName, id = peer.id, had, personal](Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        // Shared by OK, Remove and the dialog's submit. An empty password means removal here,
        // which is why the other two paths check for text before calling it.
        auto change = [&ctx, &ab, st, bookName, id, setState, close](std::string password) {
          st->inProgress = true;
          setState([] {});
          auto run = [](ShellContext& ctx, models::AbModel& ab, std::string book, std::string id, std::string password,
                        Manager::Close<bool> close) -> QCoro::Task<void> {
            const bool ok = co_await ab.changeSharedPassword(book, id, password);
            if (ok) showToast(ctx, translate(ctx, "Successful"));
            // The dialog closes on failure as well, with false, so the caller gets the same result
            // as for Cancel; the toast appears on success alone.
            close(ok);
          };
          runDetached(run(ctx, ab, bookName, id, std::move(password), close));
        };
        auto* content = new QWidget;
        auto* l = new QVBoxLayout(content);
        PasswordWidgetParams pp;
        pp.controller = st->password;
        pp.autoFocus = true;
        auto* field = new PasswordWidget(ctx, pp);
        field->setObjectName("sharedPassword");
        l->addWidget(field);
        if (!personal) l->addWidget(translatedText(ctx, "share_warning_tip", true));
        if (st->inProgress) l->addWidget(thinProgressBar());
        auto* ok = filledButton(ctx, "OK", [st, change] {
          if (!st->password->text.isEmpty()) change(st->password->text.toStdString());
        }, DialogIcon::check);
        ok->setObjectName("sharedPasswordOk");
        // Set from the kept text on each build, since textEdited does not fire until the user
        // types; content built again with text in the state starts with OK enabled.
        ok->setEnabled(!st->password->text.isEmpty());
        // Connected after the button is made because the handler captures its pointer to switch it
        // on and off with the text.
        QObject::connect(field->textField()->field(), &QLineEdit::textEdited, [st, ok](const QString& t) {
          st->password->text = t;
          ok->setEnabled(!t.isEmpty());
        });
        CustomAlertDialogParams d;
        d.title = dialogTitle(ctx, had ? "Change Password" : "Set shared password", DialogIcon::password);
        d.content = content;
        d.contentMaxWidth = 500;
        d.actions = {outlinedButton(ctx, "Cancel", [close] { close(false); }, DialogIcon::close)};
        if (had) {
          // Passes the empty password directly, whatever has been typed in the field.
          auto* remove = filledButton(ctx, "Remove", [change] { change(""); }, DialogIcon::deleteIcon);
          remove->setObjectName("sharedPasswordRemove");
          remove->setStyleSheet("QPushButton { background-color: #E53935; }");
          d.actions.push_back(remove);
        }
        d.actions.push_back(ok);
        // This path does not pass through the OK button, so its disabled state gives no protection
        // and the check for text is repeated.
        d.onSubmit = [st, change] {
          if (!st->password->text.isEmpty()) change(st->password->text.toStdString());
        };
        d.onCancel = [close] { close(false); };
        return new CustomAlertDialog(ctx, std::move(d));
      });
}

}  // namespace tarnwick::app
