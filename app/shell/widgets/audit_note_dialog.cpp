/*
 * Asks for a note when a connection ends, uploads it, and lets the user edit the note of a running
 * session. The end-of-connection dialog opens only if allowAskForNoteAtEndOfConnection agrees; its
 * buttons start submitNote or retryNote, which both go through storeNote for the upload and the
 * checkbox option. What the user typed and ticked sits in a shared NoteState, so it outlives a
 * rebuild of the dialog and the dialog itself. The dialog's result tells the caller whether
 * closing was cancelled: true means cancelled. The running session's note goes through the core
 * instead of the HTTP upload.
 */
#include "app/shell/widgets/audit_note_dialog.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "app/shell/common.h"
#include "app/shell/dialog_core.h"
#include "app/shell/ffi.h"
#include "app/shell/shell_context.h"
#include "app/shell/widgets/custom_alert_dialog.h"
#include "app/shell/widgets/dialog_parts.h"
#include "app/shell/widgets/dialog_text_field.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/utils/http_service.h"

namespace tarnwick::app {

namespace {

using Manager = OverlayDialogManager;
// Counted in QString units (UTF-16), so an emoji outside the basic plane uses two of the 256.
constexpr int kNoteMaxLength = 256;

// Its own Enter and Escape come before the dialog's: Enter breaks the line, Escape cancels.
class NoteField : public QPlainTextEdit {
 public:
  NoteField(std::shared_ptr<TextEditingController> controller, std::function<void()> onEscape)
      : controller_(std::move(controller)), onEscape_(std::move(onEscape)) {
    setObjectName("noteField");
    setPlaceholderText("");
    setPlainText(controller_->text);
    // Connected after the first setPlainText, so filling the field from the controller does not
    // write back to it.
    QObject::connect(this, &QPlainTextEdit::textChanged, [this] {
      QString t = toPlainText();
      // Pasting 10 characters after 250 gives 260; the last 4 of the whole text are dropped,
      // wherever the paste went in.
      if (t.size() > kNoteMaxLength) {
        t.truncate(kNoteMaxLength);
        // Without the blocker, setPlainText would emit textChanged and run this handler again
        // inside itself.
        QSignalBlocker block(this);
        setPlainText(t);
        // setPlainText leaves the cursor at the start, where further typing would land in front of
        // the note.
        moveCursor(QTextCursor::End);
      }
      controller_->text = t;
    });
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QPlainTextEdit::showEvent(e);
    // Filters installed last run first: ours goes in front of the dialog frame's.
    removeEventFilter(this);
    installEventFilter(this);
    setFocus(Qt::OtherFocusReason);
  }
  // The field filters its own events. Returning true consumes the key, so neither the remaining
  // filters nor the editor see it; releases of Enter and Escape are consumed too, so that nobody
  // receives a release without its press.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != this || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
      return QPlainTextEdit::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool down = event->type() == QEvent::KeyPress;
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // The newline counts towards the limit: at 255 characters it still fits, at 256 nothing is
        // inserted, yet the key is consumed and does not submit the dialog.
        if (down && toPlainText().size() < kNoteMaxLength) textCursor().insertText("\n");
        return true;
      case Qt::Key_Escape:
        if (down && onEscape_) {
          // The action may close the dialog and destroy this field together with onEscape_, so a
          // local copy is the one that runs.
          auto action = onEscape_;
          action();
        }
        return true;
      default:
        return false;
    }
  }

 private:
  std::shared_ptr<TextEditingController> controller_;
  std::function<void()> onEscape_;
};

// Shared by the dialog builder, its callbacks and the coroutines they start; it lives until the
// last of them lets go.
struct NoteState {
  std::shared_ptr<TextEditingController> note = std::make_shared<TextEditingController>();
  bool allowAsk = false;
  // The option cannot be changed here: the checkbox is left out and storeNote does not write it.
  bool fixed = false;
  bool saving = false;
};

// The upload, given up after kAuditNoteWait; the request itself runs on and logs its end.
QCoro::Task<void> uploadWithin(ShellContext& ctx, std::string guid, std::string note) {
  // The upload and the timer each get a copy of this completer; the first to complete it ends the
  // wait below.
  Completer<bool> done;
  // Everything comes in as a parameter, not a capture: the coroutine frame copies its parameters,
  // while captures would die with the lambda when this function returns after a timeout and the
  // upload still runs. The context is held by reference and must outlive the request.
  auto upload = [](ShellContext& c, std::string g, std::string n, Completer<bool> d) -> QCoro::Task<void> {
    co_await updateAuditNoteByGuid(c, std::move(g), std::move(n));
    // Means finished, not accepted: updateAuditNoteByGuid logs its failures and returns normally.
    d.complete(true);
  };
  upload(ctx, std::move(guid), std::move(note), done);
  auto timer = ctx.timers().singleShot(kAuditNoteWait, [done]() mutable { done.complete(false); });
  auto inTime = co_await done.future();
  // The 6s in the text repeats kAuditNoteWait; change both together.
  if (!inTime.value_or(false)) ctx.log("updateAuditNoteByGuid timeout after 6s");
}

QCoro::Task<void> storeNote(ShellContext& ctx, ShellSession& ffi, std::shared_ptr<NoteState> state, Manager::SetState setState) {
  if (state->saving) co_return;
  setState([state] { state->saving = true; });
  // Taken before the first wait, so typing during the upload does not change what is sent.
  const std::string note = state->note->text.toStdString();
  if (!note.empty() && ctx.dialogCore) {
    auto guid = ctx.dialogCore->sessionGetAuditGuid(ffi.sessionId());
    co_await uploadWithin(ctx, guid.value_or(""), note);
  }
  // Reached with an empty note and after a timed-out upload as well, so unticking the box takes
  // effect even when no note is stored.
  if (!state->fixed) {
    auto written = co_await mainSetLocalBoolOption(ctx, "allow-ask-for-note", state->allowAsk);
    if (!written) ctx.log("allow-ask-for-note: " + written.error());
  }
}

// The dialog's actions are free coroutines: their frames keep copies of what they use, as the
// buttons that start them go with the dialog.
QCoro::Task<void> submitNote(ShellContext& ctx, ShellSession* session, std::shared_ptr<NoteState> state,
                             Manager::SetState setState, Manager::Close<bool> close) {
  co_await storeNote(ctx, *session, state, setState);
  // False says that closing was not cancelled, so the waiting caller goes on to end the
  // connection.
  close(false);
}

// Saves the note like submitNote, but closes with true, so that the caller does not end the
// session that is about to reconnect. `relay` is true for "Connect via relay" and false for a
// plain retry.
QCoro::Task<void> retryNote(ShellContext& ctx, ShellSession* session, std::shared_ptr<NoteState> state,
                            Manager::SetState setState, Manager::Close<bool> close, bool relay) {
  co_await storeNote(ctx, *session, state, setState);
  close(true);
  session->ffiModel().reconnect(session->dialogManager(), session->sessionId(), relay);
}

}  // namespace

// A null session, a missing core or an answer that could not be read counts as no, so a failure
// here never holds up the closing.
bool allowAskForNoteAtEndOfConnection(ShellContext& ctx, ShellSession* ffi, bool closeSession) {
  if (!ffi || !ctx.dialogCore) return false;
  if (!mainGetLocalBoolOptionSync(ctx, "allow-ask-for-note").value_or(false)) return false;
  DialogCore& core = *ctx.dialogCore;
  const std::string& id = ffi->sessionId();
  if (core.sessionGetAuditServerSync(id, "conn").value_or("").empty()) return false;
  if (core.sessionGetAuditGuid(id).value_or("").empty()) return false;
  auto last = core.sessionGetLastAuditNote(id);
  // Only a note that was read and is empty passes; a failed read and an earlier note both end the
  // asking.
  if (!last || !last->empty()) return false;
  if (closeSession) return core.willSessionCloseCloseSession(id).value_or(false);
  return true;
}

QWidget* buildNoteTextField(ShellContext& ctx, std::shared_ptr<TextEditingController> controller,
                            std::function<void()> onEscape) {
  auto* field = new NoteField(std::move(controller), std::move(onEscape));
  field->setPlaceholderText(QString::fromStdString(translate(ctx, "input note here")));
  // Room for five lines: a line spacing of 16 gives 5 * 16 + 12 = 92 pixels. The dialogs in this
  // file then fix the height at 120.
  field->setMinimumHeight(field->fontMetrics().lineSpacing() * 5 + 12);
  // The selector matches the object name set in the NoteField constructor; renaming one alone
  // loses the border.
  field->setStyleSheet("QPlainTextEdit#noteField { border: 1px solid #9E9E9E; border-radius: 8px; padding: 4px; }");
  return field;
}

QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(ShellContext& ctx, ShellSession& ffi, ConnEndAudit mode) {
  // A mode without a type is the user closing the session; with a type, the connection has ended
  // by itself or failed, and the dialog shows that message.
  const bool closeSessionMode = !mode.type.has_value();
  if (!allowAskForNoteAtEndOfConnection(ctx, &ffi, closeSessionMode)) co_return false;
  Manager& manager = ffi.dialogManager();
  // Runs after the check, so a session that needs no note keeps its open dialogs.
  manager.dismissAll();
  auto state = std::make_shared<NoteState>();
  state->allowAsk = mainGetLocalBoolOptionSync(ctx, "allow-ask-for-note").value_or(false);
  state->fixed = isOptionFixed(ctx, "allow-ask-for-note").value_or(false);
  const std::string type = mode.type.value_or("info");
  const std::string title = closeSessionMode ? "Close" : mode.title.value_or("");
  const std::string text = closeSessionMode ? "Are you sure to close the connection?" : mode.text.value_or("");
  ShellSession* session = &ffi;

  // Built apart from the co_await: GCC 12 mishandles temporaries inside co_await expressions.
  Manager::Builder<bool> builder = [&ctx, state, session, closeSessionMode, type, title, text](
                                       Manager::SetState setState, Manager::Close<bool> close, QWidget*) -> QWidget* {
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    auto submit = [&ctx, state, session, setState, close] { submitNote(ctx, session, state, setState, close); };
    auto cancel = [close] { close(true); };
    auto retry = [&ctx, state, session, setState, close](bool relay) {
      retryNote(ctx, session, state, setState, close, relay);
    };
    auto* body = new QWidget;
    body->setFixedWidth(350);
    auto* l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(msgboxContent(ctx, type, title, text));
    auto* note = buildNoteTextField(ctx, state->note, cancel);
    note->setFixedHeight(120);
    l->addWidget(note);
    if (!state->fixed) {
      l->addWidget(
          dialogCheckBox(ctx, "note-at-conn-end-tip", state->allowAsk, [state](bool on) { state->allowAsk = on; }));
    }
    if (state->saving) l->addWidget(thinProgressBar());
    CustomAlertDialogParams p;
    p.content = body;
    p.contentMaxWidth = 500;
    // During the save OK, and Cancel in closing mode, get an empty function, so a click on them
    // does nothing.
    p.actions.push_back(filledButton(ctx, "OK", state->saving ? std::function<void()>() : submit));
    // The type picks the buttons: "relay-hint" gives OK and Retry, "relay-hint2" adds "Connect via
    // relay", and closing mode, whose type is "info", gives OK and Cancel.
    if (type == "relay-hint" || type == "relay-hint2")
      p.actions.push_back(filledButton(ctx, "Retry", [retry] { retry(false); }));
    if (type == "relay-hint2") p.actions.push_back(filledButton(ctx, "Connect via relay", [retry] { retry(true); }));
    if (closeSessionMode)
      p.actions.push_back(outlinedButton(ctx, "Cancel", state->saving ? std::function<void()>() : cancel));
    p.onSubmit = submit;
    p.onCancel = cancel;
    return new CustomAlertDialog(ctx, std::move(p));
  };
  Future<bool> shown = manager.show<bool>(std::move(builder));
  auto result = co_await shown;
  // A dialog that goes away without a result counts as not cancelled.
  co_return result.value_or(false);
}

QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(ShellContext& ctx, std::string key,
                                                             std::function<ShellSession*(const std::string& key)> ffiOfTab) {
  ShellSession* ffi = ffiOfTab ? ffiOfTab(key) : nullptr;
  if (!ffi) {
    ctx.log("Failed to show audit dialog: no session tab with the key " + key);
    // False lets the tab close, as there is no session to ask about.
    co_return false;
  }
  co_return co_await showConnEndAuditDialogCloseCanceled(ctx, *ffi);
}

// Each failure is logged and ends the coroutine normally, so a waiting caller learns only that it
// is over. The strings are taken by value because the request can outlast the caller that started
// it.
QCoro::Task<void> updateAuditNoteByGuid(ShellContext& ctx, std::string guid, std::string note) {
  ctx.log("Updating audit note for GUID: " + guid + ", note: " + note);
  if (!ctx.dialogCore) co_return;
  auto api = co_await ctx.dialogCore->mainGetApiServer();
  if (!api) {
    ctx.log("Error updating audit note: " + api.error());
    co_return;
  }
  if (api->empty()) {
    ctx.log("API server is empty, cannot update audit note");
    co_return;
  }
  auto headers = getHttpHeaders(ctx);
  if (!headers) {
    ctx.log("Error updating audit note: " + headers.error());
    co_return;
  }
  (*headers)["Content-Type"] = "application/json";
  // Keeps insertion order, so "guid" is written before "note".
  nlohmann::ordered_json body;
  body["guid"] = guid;
  body["note"] = note;
  auto reply = co_await put(ctx, *api + "/api/audit", body.dump(), *headers);
  if (!reply) {
    ctx.log("Error updating audit note: " + reply.error());
  } else if (reply->statusCode == 200) {
    ctx.log("Successfully updated audit note for GUID: " + guid);
  } else {
    ctx.log("Failed to update audit note. Status: " + std::to_string(reply->statusCode) +
            ", Body: " + decode_http_response(*reply));
  }
}

// Starts from the session's last note. OK sends the text even when it is empty, unlike storeNote,
// so clearing the field sends an empty note. The session is held by plain pointer and must outlive
// the dialog.
void showAuditDialog(ShellContext& ctx, ShellSession& ffi) {
  auto note = std::make_shared<TextEditingController>();
  if (ctx.dialogCore)
    note->text = QString::fromStdString(ctx.dialogCore->sessionGetLastAuditNote(ffi.sessionId()).value_or(""));
  ShellSession* session = &ffi;
  ffi.dialogManager().show<bool>(
      [&ctx, note, session](Manager::SetState, Manager::Close<bool> close, QWidget*) -> QWidget* {
        auto send = [&ctx, note, session, close] {
          if (ctx.dialogCore) ctx.dialogCore->sessionSendNote(session->sessionId(), note->text.toStdString());
          close(true);
        };
        auto cancel = [close] { close(false); };
        auto* field = buildNoteTextField(ctx, note, cancel);
        field->setFixedSize(250, 120);
        CustomAlertDialogParams p;
        p.title = dialogTitle(ctx, "Note");
        p.content = field;
        p.contentMaxWidth = 500;
        p.actions = {outlinedButton(ctx, "Cancel", cancel), filledButton(ctx, "OK", send)};
        p.onSubmit = send;
        p.onCancel = cancel;
        return new CustomAlertDialog(ctx, std::move(p));
      });
}

}  // namespace tarnwick::app
