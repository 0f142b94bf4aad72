/*
 * Carries out the prompts models ask for by forwarding each WidgetPrompts method to a free
 * function from the widget headers. Toasts go out through the stored ShellContext, most dialogs
 * through the OverlayDialogManager the caller passes, and credential dialogs through the session
 * itself. Answers come back as a Future, a Task or a callback, none of which is inspected here.
 * registerWidgetPrompts ties this to a window, so it has to run before a model looks up its
 * prompts there.
 */
#include "app/shell/widgets/widget_prompts.h"

#include "app/shell/widgets/audit_note_dialog.h"
#include "app/shell/widgets/connection_dialogs.h"
#include "app/shell/widgets/elevation_dialogs.h"
#include "app/shell/widgets/file_dialogs.h"
#include "app/shell/widgets/msg_box.h"
#include "app/shell/widgets/overlay_dialog_manager.h"
#include "app/shell/widgets/printer_options.h"
#include "app/shell/widgets/session_notices.h"
#include "app/shell/widgets/toast.h"

namespace tarnwick::app {

void WidgetPrompts::toast(const std::string& text, bool centred) {
  // Starts from ToastAlignment's own defaults; centring overwrites y alone, so a change to those
  // defaults moves the other toasts too.
  ToastAlignment where;
  if (centred) where.y = 0;
  showToast(ctx_, text, where);
}

void WidgetPrompts::errorToast(const std::string& text) { showErrorToast(ctx_, text); }

void WidgetPrompts::message(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                            const std::string& title, const std::string& text) {
  // The app:: qualifier is needed because the member msgBox hides the free function of the same
  // name inside this class. The empty string fills the link argument, and the options are left to
  // their default.
  app::msgBox(sessionId, type, title, text, "", dialogs);
}

Future<bool> WidgetPrompts::askRename(OverlayDialogManager& dialogs, const std::string& name,
                                      models::RenameDialogHooks hooks) {
  return showRenameDialog(ctx_, dialogs, name, std::move(hooks));
}

Future<bool> WidgetPrompts::askRemove(OverlayDialogManager& dialogs, const std::string& title, const std::string& content,
                                      bool showCheckbox, bool checked, std::function<void(bool)> onChecked) {
  // The callback is separate from the returned Future, so the checkbox state has its own way back
  // to the caller.
  return showRemoveQuestion(ctx_, dialogs, title, content, showCheckbox, checked, std::move(onChecked));
}

Future<bool> WidgetPrompts::askOverwrite(OverlayDialogManager& dialogs, const std::string& title,
                                         const std::string& content, bool showCheckbox, bool isIdentical, bool checked,
                                         std::function<void(bool)> onChecked) {
  // Three bools stand side by side here, so swapping isIdentical and checked would still compile;
  // keep the order in step with showOverwriteQuestion.
  return showOverwriteQuestion(ctx_, dialogs, title, content, showCheckbox, isIdentical, checked, std::move(onChecked));
}

void WidgetPrompts::askPrinter(OverlayDialogManager& dialogs, std::function<void(const std::string& printer)> respond) {
  // Nothing is returned, so the chosen printer can reach the caller only through respond.
  showPrinterJobDialog(ctx_, dialogs, std::move(respond));
}

void WidgetPrompts::sessionToast(const std::string& text, bool loading, bool error,
                                 std::chrono::milliseconds duration) {
  showSessionToast(ctx_, text, loading, error, duration);
}

void WidgetPrompts::msgBox(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                           const std::string& title, const std::string& text, const std::string& link,
                           MsgBoxOptions options) {
  // The manager comes first in this method but sixth in the free function, after the link.
  app::msgBox(sessionId, type, title, text, link, dialogs, std::move(options));
}

void WidgetPrompts::askCredentials(ShellSession& session, models::CredentialsDialog which) {
  // Without a default case the compiler can warn when an enumerator has no dialog. A value that
  // matches no case falls out of the switch and shows nothing; secondFactor, for example, ends in
  // enter2FaDialog.
  switch (which) {
    case models::CredentialsDialog::password: return enterPasswordDialog(session);
    case models::CredentialsDialog::userLogin: return enterUserLoginDialog(session);
    case models::CredentialsDialog::userLoginAndPassword: return enterUserLoginAndPasswordDialog(session);
    case models::CredentialsDialog::secondFactor: return enter2FaDialog(session);
  }
}

void WidgetPrompts::wrongPassword(ShellSession& session, const std::string& type, const std::string& title,
                                  const std::string& text) {
  wrongPasswordDialog(session, type, title, text);
}

void WidgetPrompts::waitAccept(OverlayDialogManager& dialogs, const std::string& type, const std::string& title,
                               const std::string& text) {
  showWaitAcceptDialog(type, title, text, dialogs);
}

void WidgetPrompts::onBlock(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                            const std::string& title, const std::string& text) {
  showOnBlockDialog(sessionId, type, title, text, dialogs);
}

void WidgetPrompts::askWindowsSession(OverlayDialogManager& dialogs, const std::string& sessionId,
                                      const std::string& title, const std::string& text,
                                      const std::string& sessionsJson) {
  // The session id moves from second place to fourth, behind the manager. Title, text, id and JSON
  // are all strings, so the compiler would not notice a mix-up among them.
  showWindowsSessionsDialog(title, text, dialogs, sessionId, sessionsJson);
}

void WidgetPrompts::waitUac(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type) {
  showWaitUacDialog(sessionId, dialogs, type);
}

void WidgetPrompts::elevationError(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                                   const std::string& title, const std::string& text) {
  showElevationError(sessionId, type, title, text, dialogs);
}

void WidgetPrompts::relayHint(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                              const std::string& title, const std::string& text, models::RelayHintActions actions) {
  showRelayHintDialog(dialogs, tag, type, title, text, std::move(actions));
}

void WidgetPrompts::waitingForImage(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                                    const std::string& title, const std::string& text, std::function<void()> onCancel) {
  showWaitingForImageDialog(dialogs, tag, type, title, text, std::move(onCancel));
}

void WidgetPrompts::askScreenshotAction(OverlayDialogManager& dialogs, const std::string& tag,
                                        models::ScreenshotActions actions) {
  showScreenshotDialog(dialogs, tag, std::move(actions));
}

bool WidgetPrompts::endNoteDue(ShellSession& session, bool closeSession) {
  // The callee takes a pointer; it is not null here, since it comes from a reference.
  return allowAskForNoteAtEndOfConnection(ctx_, &session, closeSession);
}

QCoro::Task<bool> WidgetPrompts::askEndNote(ShellSession& session, ConnEndAudit mode) {
  // This is no coroutine itself: it returns the callee's Task, and passing the session by
  // reference does not prolong its life.
  return showConnEndAuditDialogCloseCanceled(ctx_, session, std::move(mode));
}

QCoro::Task<bool> WidgetPrompts::askTabEndNote(std::string key, std::function<ShellSession*(const std::string& key)> ffiOfTab) {
  // Key and lookup are moved on because no coroutine frame here would keep them. The session is
  // found from the key through ffiOfTab instead of being passed in.
  return desktopTryShowTabAuditDialogCloseCancelled(ctx_, std::move(key), std::move(ffiOfTab));
}

void registerWidgetPrompts(ShellContext& ctx) {
  // The maker uses the context it is called with and captures nothing. Each call builds a new
  // manager, which the caller owns.
  registerDialogStackMaker(ctx, [](ShellContext& window) { return std::make_unique<OverlayDialogManager>(window); });
  // Stored under the interface type, so that lookups for models::Prompts find it. The object
  // refers back to ctx, so a shared pointer copied out of the registry must not be used after the
  // context is gone.
  ctx.registry.put<models::Prompts>("", std::make_shared<WidgetPrompts>(ctx), /*permanent=*/true);
}

}  // namespace tarnwick::app
