#pragma once
// What a model asks of the person at the window: a short notice, a session's message box and
// connection dialogs, the end-of-connection note, a question about a file or a print job. The
// shared widgets answer (widget_prompts.h); the window's composition root registers the
// answering object in the shell registry when the window is made, so that no model builds a
// view of its own.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/shell/future.h"
#include "app/shell/shell_context.h"
#include "app/shell/session_prompt_options.h"

namespace tarnwick::app {
class ShellSession;
class OverlayDialogManager;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

struct RenameDialogHooks {
  // The error key for a new name ("Already exists", "Invalid file name", ...), empty when fine.
  std::function<std::string(const std::string&)> check;
  // Renames on the core; the dialog closes once it completes.
  std::function<QCoro::Task<void>(std::string)> rename;
};

// The credentials the core asks for while a session is set up.
enum class CredentialsDialog { password, userLogin, userLoginAndPassword, secondFactor };

// The buttons of the relay hint after a failed direct connection.
struct RelayHintActions {
  std::function<void()> close;                   // "Close"; the dialog has closed
  std::function<void(bool viaRelay)> reconnect;  // "Retry" or "Connect via relay"; likewise
};

// The buttons of the screenshot box: "Save as...", "Copy to clipboard" ("1"), "Cancel" ("2").
struct ScreenshotActions {
  std::function<void()> saveAs;
  std::function<void(const std::string& action)> handle;
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // A notice shown unchanged (callers translate) near the bottom of the window, or in its
  // middle with `centred`; gone after 3 seconds.
  virtual void toast(const std::string& text, bool centred = false) = 0;
  // The same notice in red, for a refusal or a failure.
  virtual void errorToast(const std::string& text) = 0;
  // The core's message box of a session (type, title, text, link) on `dialogs`; every open
  // dialog there is closed first.
  virtual void message(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                       const std::string& title, const std::string& text) = 0;
  // The rename dialog, preset to `name`; completes when it closes.
  virtual Future<bool> askRename(OverlayDialogManager& dialogs, const std::string& name, RenameDialogHooks hooks) = 0;
  // A red-warning question with "This is irreversible!": true OK, false Cancel.
  virtual Future<bool> askRemove(OverlayDialogManager& dialogs, const std::string& title, const std::string& content,
                                 bool showCheckbox, bool checked, std::function<void(bool)> onChecked) = 0;
  // "This file exists, skip or overwrite this file?": true OK, no value Skip, false Cancel.
  virtual Future<bool> askOverwrite(OverlayDialogManager& dialogs, const std::string& title, const std::string& content,
                                    bool showCheckbox, bool isIdentical, bool checked,
                                    std::function<void(bool)> onChecked) = 0;
  // The "Incoming Print Job" question; OK calls `respond` with the chosen printer ("" for the
  // default one), Cancel does not.
  virtual void askPrinter(OverlayDialogManager& dialogs, std::function<void(const std::string& printer)> respond) = 0;

  // The session's own notice near the bottom of the window (a spinner when `loading`, red when
  // `error`), replacing the one shown; a click or `duration` ends it.
  virtual void sessionToast(const std::string& text, bool loading, bool error, std::chrono::milliseconds duration) = 0;
  // The core's message box with the session's reconnect and submit hooks; every open dialog on
  // `dialogs` is closed first.
  virtual void msgBox(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                      const std::string& title, const std::string& text, const std::string& link,
                      MsgBoxOptions options) = 0;
  // What the core asks while the session is set up; the answers go to the session.
  virtual void askCredentials(app::ShellSession& session, CredentialsDialog which) = 0;
  virtual void wrongPassword(app::ShellSession& session, const std::string& type, const std::string& title,
                             const std::string& text) = 0;
  virtual void waitAccept(OverlayDialogManager& dialogs, const std::string& type, const std::string& title,
                          const std::string& text) = 0;
  virtual void onBlock(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                       const std::string& title, const std::string& text) = 0;
  virtual void askWindowsSession(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& title,
                                 const std::string& text, const std::string& sessionsJson) = 0;
  // The wait for the remote user's consent to administrator rights, and its failure with Retry.
  virtual void waitUac(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type) = 0;
  virtual void elevationError(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                              const std::string& title, const std::string& text) = 0;
  // The hint after a failed direct connection (the type picks the buttons) under `tag`.
  virtual void relayHint(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                         const std::string& title, const std::string& text, RelayHintActions actions) = 0;
  // "Connected, waiting for image..." with Cancel (which has closed the box when `onCancel` runs).
  virtual void waitingForImage(OverlayDialogManager& dialogs, const std::string& tag, const std::string& type,
                               const std::string& title, const std::string& text, std::function<void()> onCancel) = 0;
  // What to do with the screenshot the peer took, under `tag`.
  virtual void askScreenshotAction(OverlayDialogManager& dialogs, const std::string& tag, ScreenshotActions actions) = 0;
  // Whether the end-of-connection note is due for `session` (with `closeSession`, only when
  // closing really ends the session).
  virtual bool endNoteDue(app::ShellSession& session, bool closeSession) = 0;
  // Asks for the end-of-connection note when due; true when the closing or ending was cancelled.
  virtual QCoro::Task<bool> askEndNote(app::ShellSession& session, ConnEndAudit mode) = 0;
  // Asks before a tab closes; true keeps the tab. `ffiOfTab` gives the session of a tab's key.
  virtual QCoro::Task<bool> askTabEndNote(std::string key, std::function<app::ShellSession*(const std::string& key)> ffiOfTab) = 0;
};

// A context that no window made shows nothing: it logs what it was asked instead.
class UnansweredPrompts final : public Prompts {
 public:
  explicit UnansweredPrompts(ShellContext& ctx) : ctx_(ctx) {}
  void toast(const std::string& text, bool) override { ctx_.log("no window to show: " + text); }
  void errorToast(const std::string& text) override { ctx_.log("no window to show: " + text); }
  void message(OverlayDialogManager&, const std::string&, const std::string&, const std::string& title,
               const std::string& text) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  Future<bool> askRename(OverlayDialogManager&, const std::string&, RenameDialogHooks) override { return unanswered(); }
  Future<bool> askRemove(OverlayDialogManager&, const std::string&, const std::string&, bool, bool,
                         std::function<void(bool)>) override {
    return unanswered();
  }
  Future<bool> askOverwrite(OverlayDialogManager&, const std::string&, const std::string&, bool, bool, bool,
                            std::function<void(bool)>) override {
    return unanswered();
  }
  void askPrinter(OverlayDialogManager&, std::function<void(const std::string&)>) override {
    ctx_.log("no window to ask for a printer");
  }
  void sessionToast(const std::string& text, bool, bool, std::chrono::milliseconds) override {
    ctx_.log("no window to show: " + text);
  }
  void msgBox(OverlayDialogManager&, const std::string&, const std::string&, const std::string& title,
              const std::string& text, const std::string&, MsgBoxOptions) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  void askCredentials(app::ShellSession&, CredentialsDialog) override { ctx_.log("no window to ask for credentials"); }
  void wrongPassword(app::ShellSession&, const std::string&, const std::string& title, const std::string& text) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  void waitAccept(OverlayDialogManager&, const std::string&, const std::string& title, const std::string& text) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  void onBlock(OverlayDialogManager&, const std::string&, const std::string&, const std::string& title,
               const std::string& text) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  void askWindowsSession(OverlayDialogManager&, const std::string&, const std::string& title, const std::string&,
                         const std::string&) override {
    ctx_.log("no window to show: " + title);
  }
  void waitUac(OverlayDialogManager&, const std::string&, const std::string& type) override {
    ctx_.log("no window to show: " + type);
  }
  void elevationError(OverlayDialogManager&, const std::string&, const std::string&, const std::string& title,
                      const std::string& text) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  void relayHint(OverlayDialogManager&, const std::string&, const std::string&, const std::string& title,
                 const std::string& text, RelayHintActions) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  void waitingForImage(OverlayDialogManager&, const std::string&, const std::string&, const std::string& title,
                       const std::string& text, std::function<void()>) override {
    ctx_.log("no window to show: " + title + ": " + text);
  }
  void askScreenshotAction(OverlayDialogManager&, const std::string&, ScreenshotActions) override {
    ctx_.log("no window to ask about a screenshot");
  }
  bool endNoteDue(app::ShellSession&, bool) override { return false; }
  QCoro::Task<bool> askEndNote(app::ShellSession&, ConnEndAudit) override { co_return false; }
  QCoro::Task<bool> askTabEndNote(std::string, std::function<app::ShellSession*(const std::string&)>) override { co_return false; }

 private:
  Future<bool> unanswered() {
    Completer<bool> answer;
    answer.complete();
    return answer.future();
  }
  ShellContext& ctx_;
};

// The window's prompts (the ones registered under no tag).
inline Prompts& prompts(ShellContext& ctx) {
  if (auto registered = ctx.registry.find<Prompts>("")) return *registered;
  ctx.registry.put<Prompts>("", std::make_shared<UnansweredPrompts>(ctx));
  return *ctx.registry.find<Prompts>("");
}

}  // namespace tarnwick::app::models
