/*
 * Answers the models' requests for prompts with the shell's own toasts, message boxes and dialogs.
 * Each method hands its arguments to one widget function; the questions return that function's
 * future, while the printer prompt answers through a callback. Registration files an instance in
 * the context's registry, where models can reach it without knowing the widgets.
 */
#include "app/common/widgets/widget_prompts.h"

#include "app/common/widgets/file_dialogs.h"
#include "app/common/widgets/msg_box.h"
#include "app/common/widgets/printer_options.h"
#include "app/common/widgets/toast.h"

namespace tarnwick::app {

void WidgetPrompts::toast(const std::string& text, bool centred) {
  // The default alignment is kept unless the toast is centred; then only the vertical part
  // changes.
  ToastAlignment where;
  if (centred) where.y = 0;
  showToast(ctx_, text, where);
}

void WidgetPrompts::errorToast(const std::string& text) { showErrorToast(ctx_, text); }

void WidgetPrompts::message(OverlayDialogManager& dialogs, const std::string& sessionId, const std::string& type,
                            const std::string& title, const std::string& text) {
  msgBox(sessionId, type, title, text, "", dialogs);
}

Future<bool> WidgetPrompts::askRename(OverlayDialogManager& dialogs, const std::string& name,
                                      models::RenameDialogHooks hooks) {
  // The hooks were taken by value, so they can be moved on to the dialog without another copy.
  return showRenameDialog(ctx_, dialogs, name, std::move(hooks));
}

Future<bool> WidgetPrompts::askRemove(OverlayDialogManager& dialogs, const std::string& title, const std::string& content,
                                      bool showCheckbox, bool checked, std::function<void(bool)> onChecked) {
  return showRemoveQuestion(ctx_, dialogs, title, content, showCheckbox, checked, std::move(onChecked));
}

Future<bool> WidgetPrompts::askOverwrite(OverlayDialogManager& dialogs, const std::string& title,
                                         const std::string& content, bool showCheckbox, bool isIdentical, bool checked,
                                         std::function<void(bool)> onChecked) {
  return showOverwriteQuestion(ctx_, dialogs, title, content, showCheckbox, isIdentical, checked, std::move(onChecked));
}

void WidgetPrompts::askPrinter(OverlayDialogManager& dialogs, std::function<void(const std::string& printer)> respond) {
  showPrinterJobDialog(ctx_, dialogs, std::move(respond));
}

void registerWidgetPrompts(ShellContext& ctx) {
  // Filed under the interface type, so a lookup must ask for models::Prompts and not for
  // WidgetPrompts.
  ctx.registry.put<models::Prompts>("", std::make_shared<WidgetPrompts>(ctx), /*permanent=*/true);
}

}  // namespace tarnwick::app
