/*
 * Declares the implementation of models::Prompts that answers with real widgets, so that models
 * depend on the interface alone. Its methods come in three shapes: void calls that show something
 * or report through a callback, questions that return a Future or Task, and one immediate yes/no
 * check. The dialog manager or session arrives with each call that needs it, which lets one object
 * serve several sessions. registerWidgetPrompts creates that object and puts it in the window's
 * registry.
 */
#pragma once
// The shared widgets' answer to what models ask of the person at the window: toasts over the
// navigator root, message boxes and the file and print-job questions on a session's dialogs.
#include "app/shell/prompts.h"

namespace tarnwick::app {

// Keeps no record of open dialogs or pending answers, so calls for different sessions cannot mix
// through this object.
class WidgetPrompts final : public models::Prompts {
 public:
  // Stores a reference and takes no ownership: the context must outlive this object.
  explicit WidgetPrompts(ShellContext& ctx) : ctx_(ctx) {}

  void toast(const std::string& text, bool centred) override;
  void errorToast(const std::string& text) override;
  void message(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
               const std::string& title, const std::string& text) override;
  // The hooks are taken by value and moved into the dialog, so a caller that still needs its own
  // set passes a copy.
  Future<bool> askRename(OverlayDialogManager& dialogs, const std::string& name, models::RenameDialogHooks hooks) override;
  Future<bool> askRemove(OverlayDialogManager& dialogs, const std::string& title, const std::string& content,
                         bool showCheckbox, bool checked, std::function<void(bool)> onChecked) override;
  Future<bool> askOverwrite(OverlayDialogManager& dialogs, const std::string& title, const std::string& content,
                            bool showCheckbox, bool isIdentical, bool checked, std::function<void(bool)> onChecked) override;
  void askPrinter(OverlayDialogManager& dialogs, std::function<void(const std::string& printer)> respond) override;
  // Needs neither a manager nor a session id: it is shown through the context, like the other
  // toasts.
  void sessionToast(const std::string& text, bool loading, bool error, std::chrono::milliseconds duration) override;
  void msgBox(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
              const std::string& title, const std::string& text, const std::string& link, MsgBoxOptions options) override;
  // The enum value picks the dialog; no result comes back through this call.
  void askCredentials(ShellSession& session, models::CredentialsDialog which) override;
  void wrongPassword(ShellSession& session, const std::string& type, const std::string& title, const std::string& text) override;
  void waitAccept(OverlayDialogManager& dialogs, const std::string& type, const std::string& title,
                  const std::string& text) override;
  void onBlock(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
               const std::string& title, const std::string& text) override;
  void askWindowsSession(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& title,
                         const std::string& text, const std::string& sessionsJson) override;
  void waitUac(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type) override;
  void elevationError(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                      const std::string& title, const std::string& text) override;
  void relayHint(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                 const std::string& title, const std::string& text, models::RelayHintActions actions) override;
  void waitingForImage(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                       const std::string& title, const std::string& text, std::function<void()> onCancel) override;
  void askScreenshotAction(OverlayDialogManager& dialogs, const std::string& tag,
                           models::ScreenshotActions actions) override;
  // Answers at once with a plain bool, so a caller can decide without awaiting anything, unlike
  // the two Task methods that follow.
  bool endNoteDue(ShellSession& session, bool closeSession) override;
  QCoro::Task<bool> askEndNote(ShellSession& session, ConnEndAudit mode) override;
  // Takes a key and a lookup where askEndNote takes the session; the lookup returns a pointer, so
  // it is able to report that a key has no session.
  QCoro::Task<bool> askTabEndNote(std::string key, std::function<ShellSession*(const std::string& key)> ffiOfTab) override;

 private:
  // The only state; being a reference, it cannot be pointed at another window later.
  ShellContext& ctx_;
};

// Registers the widgets' prompts as the window's own (its composition root calls this once).
void registerWidgetPrompts(ShellContext& ctx);

}  // namespace tarnwick::app
