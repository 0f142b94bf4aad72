#pragma once
// What a model asks of the person at the window: a short notice, a session's message box,
// a question about a file or a print job. The shared widgets answer (widget_prompts.h); the
// window's composition root registers the answering object in the shell registry when the
// window is made, so that no model builds a view of its own.
#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/common/future.h"
#include "app/common/shell_context.h"

namespace tarnwick::app {
class OverlayDialogManager;
}  // namespace tarnwick::app

namespace tarnwick::app::models {

struct RenameDialogHooks {
  // The error key for a new name ("Already exists", "Invalid file name", ...), empty when fine.
  std::function<std::string(const std::string&)> check;
  // Renames on the core; the dialog closes once it completes.
  std::function<QCoro::Task<void>(std::string)> rename;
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
